/*
 * Builds three areas side by side: source pages, two ear views and a column of sliders and
 * buttons. The constructor creates them in that dependency order, with the saturation value made
 * before the ear views that read it, and a final relayout gives them their real places. Afterwards
 * a page change writes the source value, and graphChanged brings the page back in line with that
 * value. Saturation is held here and not in the process, and valueChanged passes it to both ears.
 */
#include "app/TinnitusView.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>

#include "app/TinnitusProcess.h"
#include "app/TinnitusToolView.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioMixer.h"
#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiMovie.h"
#include "controls/QGuiValueLabel.h"
#include "controls/ZeAudioFileBrowser.h"
#include "core/QGuiValue.h"

namespace {
constexpr int kSaturationId = 1000;
const char *const kVersion = "0.4.0.0";

// The tab widget gives each page its own geometry whenever the page is
// shown, so an editor panel that stood as the page itself was put at the
// page's corner first and at its place in the view only at the first page
// change. Held in a page of its own, the panel stands where the view puts
// it from the start.
QWidget *hostPage(QWidget *panel)
{
    auto *page = new QWidget;
    // The page becomes the panel's Qt parent, so deleting the tabs deletes the panel with them;
    // the view therefore holds its panels in QPointers.
    panel->setParent(page);
    // Changing the parent hides a widget, so it has to be shown again.
    panel->show();
    return page;
}

// A page whose editor could not be built keeps its place, so the page
// index stays the source number.
QWidget *placeholderPage(const QString &text)
{
    auto *page = new QLabel(text);
    page->setAlignment(Qt::AlignCenter);
    page->setWordWrap(true);
    return page;
}
} // namespace

TinnitusView::TinnitusView(TinnitusProcess *process, QWidget *parent) : QWidget(parent), m_process(process)
{
    // Override cursors form a stack, so this call needs the matching restoreOverrideCursor at the
    // end of the constructor.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setMinimumSize(1020, 400);
    setMaximumSize(20000, 20000);
    createSourceTabs();

    const int H = height();
    m_rightColumn = new QWidget(this);
    m_rightColumn->resize(m_rightWidth, H);
    m_rightColumn->move(width() - m_rightWidth, 0);
    const int c = m_rightWidth / 2;
    // The running top edge of the column: each control is placed at y and then moves it down by
    // its own height plus a gap.
    int y = 4;
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    // Without a mixer or an output channel the column is still built: the volume slider is left
    // out, y stays at 4 for the meter, and the meter gets no model.
    ZeAudioChannel *out = mixer ? mixer->defaultOutputChannel() : nullptr;
    if (out)
        if (QGuiValue *volume = out->guiValue(QStringLiteral("Volume")))
            addLabelledSlider(volume, QString::fromLatin1(QT_TR_NOOP("Volume")), y);
    auto *meter = new QGuiMovie(m_rightColumn, QStringLiteral(":/hormeter.png"), 33, false, false);
    meter->move(c - meter->width() / 2, y);
    if (out)
        meter->setModel(out->meterValue(0));
    y += meter->height() + 8;

    QGuiValue *link = process->valueById(TinnitusProcess::ChannelLinkId);
    auto *linkButton = new QGuiOnOffButton(m_rightColumn, QStringLiteral(":/metalLink.png"), false, true);
    linkButton->setObjectName(QStringLiteral("link"));
    linkButton->setModel(link);
    linkButton->move(c - linkButton->width() / 2, y);
    y += linkButton->height() + 24;
    // A change of the link reaches valueChanged here, which lays the view out again; the ear views
    // listen to the process's values themselves.
    if (link)
        link->connectTo(this);

    addLabelledSlider(process->valueById(TinnitusProcess::AddGenerateId), QString::fromLatin1(QT_TR_NOOP("Add")), y);
    addLabelledSlider(process->valueById(TinnitusProcess::NoiseVolumeId), QString::fromLatin1(QT_TR_NOOP("Noise")), y);
    auto *pink = new QGuiOnOffButton(m_rightColumn, QStringLiteral(":/metalPink.png"), false, true);
    pink->setObjectName(QStringLiteral("pink"));
    pink->setModel(process->valueById(TinnitusProcess::NoisePinkId));
    pink->move(c - pink->width() / 2, y);
    y += pink->height() + 32;

    // The view owns this value, and it has to be set before createToolViews, which reads it for
    // both ears.
    m_saturation = new QGuiValue(kSaturationId, this);
    m_saturation->setDefaultValue(0.75);
    m_saturation->setValue(0.75);
    m_saturation->attach(this, kSaturationId);
    addLabelledSlider(m_saturation, QString::fromLatin1(QT_TR_NOOP("Saturate")), y);

    auto *version = new QLabel(tr("Version %1").arg(QLatin1String(kVersion)), m_rightColumn);
    version->setObjectName(QStringLiteral("version"));
    version->setFixedWidth(m_rightWidth);
    version->setAlignment(Qt::AlignCenter);
    version->move(0, y + 16);

    connect(process, &TinnitusProcess::graphChanged, this, &TinnitusView::graphChanged);
    createToolViews();
    // The source value picks the first page shown: 0 is Generate, 1 the Player and 2 the Synth.
    if (QGuiValue *source = process->valueById(TinnitusProcess::SourceId))
        m_tabs->setCurrentIndex(int(source->value()));
    // createToolViews sized the ears without allowing for the right column; this corrects them.
    relayout();
    QGuiApplication::restoreOverrideCursor();
}

TinnitusView::~TinnitusView() = default;

void TinnitusView::createSourceTabs()
{
    const int L = m_leftWidth;
    const int H = height();
    m_tabs = new QTabWidget(this);
    m_tabs->resize(L, H);
    m_tabs->move(0, 0);

    m_generatorPanel = m_process->generatorPanel();
    if (m_generatorPanel) {
        m_generatorPanel->resize(L, H - 20);
        m_tabs->addTab(hostPage(m_generatorPanel), tr("Generate"));
        // The move comes after hostPage, because setParent puts a widget at (0, 0) of its new
        // parent.
        m_generatorPanel->move(5, 10);
    } else {
        m_tabs->addTab(placeholderPage(tr("The generator's panel could not be loaded.")), tr("Generate"));
    }
    // The browser is the page itself: the tab widget sizes it to the page,
    // so its bottom row stays inside whatever height the tab bar takes.
    m_fileBrowser = new ZeAudioFileBrowser(QString(), nullptr, m_process->player());
    m_fileBrowser->resize(L, H - 20);
    m_tabs->addTab(m_fileBrowser, tr("Player"));
    m_synthPanel = m_process->synthPanel();
    if (m_synthPanel) {
        m_synthPanel->resize(L, H - 20);
        m_tabs->addTab(hostPage(m_synthPanel), tr("Synth"));
        m_synthPanel->move(5, 10);
    } else {
        m_tabs->addTab(placeholderPage(tr("The synthesiser's panel could not be loaded.")), tr("Synth"));
    }
    // Connected only once the pages are in: adding the first page to an empty tab widget already
    // emits currentChanged, which would overwrite the source value with 0.
    connect(m_tabs, &QTabWidget::currentChanged, this, &TinnitusView::tabIndexChanged);
}

// Places a slider with its caption and value below it, and advances y past them for the next
// control. With a slider 60 pixels high and y = 4, the captions stand at 4 + 60 + 8 = 72 and y
// ends at 72 + 24 + 8 = 104.
void TinnitusView::addLabelledSlider(QGuiValue *value, const QString &name, int &y)
{
    const int c = m_rightWidth / 2;
    auto *slider = new QGuiMovie(m_rightColumn, QStringLiteral(":/horslider.png"), 33, false, false);
    slider->setObjectName(name);
    slider->setMouseHorizontal(true);
    slider->setModel(value);
    slider->move(c - slider->width() / 2, y);
    y += slider->height() + 8;
    // The name stays English as the slider's object name; the caption shows
    // it in the program's language.
    auto *label = new QGuiLabel(m_rightColumn, false);
    // The lookup uses the text at run time, so callers wrap their literals in QT_TR_NOOP to have
    // them collected for translation.
    label->setText(tr(name.toLatin1().constData()));
    label->resize(100, 24);
    label->move(c - slider->width() / 2, y);
    auto *valueLabel = new QGuiValueLabel(m_rightColumn, value);
    valueLabel->setPercentDisplay(true);
    valueLabel->resize(100, 24);
    valueLabel->move(c, y);
    y += 24 + 8;
}

void TinnitusView::createToolViews()
{
    const int L = m_leftWidth;
    const int H = height();
    // A provisional width that leaves out the right column; relayout sets the final one.
    const int w = (width() - L) / 2;
    m_leftView = new TinnitusToolView(m_process, true, this);
    m_leftView->resize(w, H);
    m_leftView->move(L, 0);
    m_leftView->setSaturation(m_saturation->value());
    m_leftView->show();
    m_rightView = new TinnitusToolView(m_process, false, this);
    m_rightView->resize(w, H);
    m_rightView->move(L + w, 0);
    m_rightView->setSaturation(m_saturation->value());
    m_rightView->show();
}

void TinnitusView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Also runs before all parts exist or after a panel has gone, hence the check on each pointer.
void TinnitusView::relayout()
{
    const int W = width();
    const int H = height();
    const int L = m_leftWidth;
    const int R = m_rightWidth;
    if (m_tabs)
        m_tabs->resize(L, H);
    if (m_rightColumn) {
        m_rightColumn->resize(R, H);
        m_rightColumn->move(W - R, 0);
    }
    // At W = 1400 this is 1400 - 210 - 210 = 980, so each ear gets 490: the left starts at 210,
    // the right at 700 and the column at 1190. At the minimum width of 1020 each gets 300, just
    // the minimum width of an ear view. An odd remainder leaves one pixel free before the column.
    int a = W - R - L;
    if (m_rightView)
        a /= 2;
    if (m_leftView)
        m_leftView->setGeometry(L, 0, a, H);
    if (m_rightView)
        m_rightView->setGeometry(L + a, 0, a, H);
    // The editor panels inside their pages; the pages and the browser are
    // the tab widget's to lay out.
    for (QWidget *panel : {m_synthPanel.data(), m_generatorPanel.data()})
        if (panel)
            panel->setGeometry(5, 10, L - 5, H - 30);
}

void TinnitusView::graphChanged()
{
    // Setting the page calls tabIndexChanged, which writes the same number back to the source. The
    // round ends there, as the tab widget signals only a real change of page.
    if (m_process)
        if (QGuiValue *source = m_process->valueById(TinnitusProcess::SourceId))
            m_tabs->setCurrentIndex(int(source->value()));
    relayout();
}

void TinnitusView::tabIndexChanged(int index)
{
    // The page index is stored as the source number, so the order of the addTab calls must match
    // the process's numbering.
    if (m_process)
        if (QGuiValue *source = m_process->valueById(TinnitusProcess::SourceId))
            source->setValue(index);
}

void TinnitusView::valueChanged(QGuiValue *value)
{
    // Saturation only changes how the spectra are drawn, so it returns without a new layout.
    if (value == m_saturation && value->id() == kSaturationId) {
        if (m_leftView)
            m_leftView->setSaturation(value->value());
        if (m_rightView)
            m_rightView->setSaturation(value->value());
        return;
    }
    // Other values, such as the channel link, end in a fresh layout.
    relayout();
}
