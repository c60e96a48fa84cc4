#include "app/TinnitusWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "app/TinnitusLook.h"
#include "app/TinnitusProcess.h"
#include "app/TinnitusSetup.h"
#include "app/TinnitusView.h"
#include "app/UlmiFactories.h"
#include "app/UlmiSynth.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeNode.h"
#include "core/ZeSettings.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrumSamplePool.h"

namespace {
constexpr int kMenuHeight = 20;
constexpr int kAudioStatusMs = 500;
constexpr int kQuietOpeningMs = 1500;
const QString kPosKey = QStringLiteral("appwindow/pos");
const QString kSizeKey = QStringLiteral("appwindow/size");
const QString kStateKey = QStringLiteral("appwindow/state");
const QString kLanguageKey = QStringLiteral("language/language");

void runSetupModally(TinnitusWindow *window)
{
    TinnitusSetup dialog(window);
    dialog.exec();
}
TinnitusWindow::SetupRunner g_setupRunner = runSetupModally;

// The stored geometry fitted onto a screen: the one that shows most of it,
// else the primary one at the default place. The window fits the screen's
// free area (it cannot shrink below its minimum) and lies on it. Stored
// figures may be anything an int holds, so all sums are 64-bit.
QRect fittedGeometry(const QPoint &pos, const QSize &size, const QSize &minimum)
{
    const qint64 x = pos.x(), y = pos.y(), w = size.width(), h = size.height();
    QScreen *chosen = nullptr;
    qint64 best = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect a = screen->availableGeometry();
        const qint64 across = std::min<qint64>(x + w, qint64(a.x()) + a.width()) - std::max<qint64>(x, a.x());
        const qint64 down = std::min<qint64>(y + h, qint64(a.y()) + a.height()) - std::max<qint64>(y, a.y());
        if (across > 0 && down > 0 && across * down > best) {
            best = across * down;
            chosen = screen;
        }
    }
    qint64 left = x, top = y;
    if (!chosen) {
        chosen = QGuiApplication::primaryScreen();
        if (!chosen)
            return QRect(QPoint(20, 20), TinnitusWindow::defaultSize());
        left = chosen->availableGeometry().x() + 20;
        top = chosen->availableGeometry().y() + 20;
    }
    const QRect a = chosen->availableGeometry();
    const qint64 width = std::max<qint64>(std::min<qint64>(w, a.width()), minimum.width());
    const qint64 height = std::max<qint64>(std::min<qint64>(h, a.height()), minimum.height());
    left = std::max<qint64>(std::min<qint64>(left, qint64(a.x()) + a.width() - width), a.x());
    top = std::max<qint64>(std::min<qint64>(top, qint64(a.y()) + a.height() - height), a.y());
    return QRect(int(left), int(top), int(width), int(height));
}
} // namespace

void TinnitusWindow::setSetupRunner(SetupRunner runner) { g_setupRunner = runner ? runner : runSetupModally; }

TinnitusWindow::TinnitusWindow(ZeObject *owner) : ZeGenericPlugView(owner)
{
    setWindowTitle(QStringLiteral("Ulmisynth"));
    ZeNode::setNodeTagName(QStringLiteral("Tinnitus"));
    ZeNode::setUseClassNameAsTag(true);

    m_language = startLanguage(QLocale::system());
    // The start put its look in place before its first box; it is this
    // window's unless the stored choice, read by the store, says otherwise.
    m_look = TinnitusLook::takeStartLook();
    if (!m_look || m_look->isGerman() != (m_language == QLatin1String("de"))) {
        m_look.reset();
        m_look = std::make_unique<TinnitusLook>(m_language, QStringLiteral("translation/ulmisynth_de.qm"));
    }

    setMinimumSize(1020, 600);
    setMaximumSize(16777215, 16777215);
    QMainWindow::resize(1280, 800);

    m_oscillatorPool = new ZeOscillatorPool(2, 2048);
    m_samplePool = new ZeSpectrumSamplePool();

    restoreSettings();

    ZeAudioSys *audio = ZeAudioSys::instance();
    if (audio)
        audio->beginChange();
    registerProcessNames();
    m_process = new TinnitusProcess();
    createActions();
    createMenus();
    m_view = new TinnitusView(m_process, this);
    m_view->move(0, kMenuHeight);
    m_view->resize(width(), height() - kMenuHeight);
    m_view->show();
    if (audio)
        audio->endChange();

    m_shown.start();
    m_audioStatusTimer = new QTimer(this);
    connect(m_audioStatusTimer, &QTimer::timeout, this, &TinnitusWindow::updateAudioStatus);
    m_audioStatusTimer->start(kAudioStatusMs);
    updateAudioStatus();
}

TinnitusWindow::~TinnitusWindow()
{
    // The base's end still runs queued events, when this is no window of
    // ours any more: the status may not be looked at then.
    delete m_audioStatusTimer;
    m_audioStatusTimer = nullptr;
    // The meters are the mixer's again, as without a window.
    if (ZeAudioMixer *mixer = ZeAudioMixer::instance())
        mixer->setMetersSeen(true);
    // Every way of quitting ends here, while the driver still plays: the
    // sound fades out instead of stopping dead when the driver is silenced.
    if (m_process)
        m_process->fadeOutForQuit();
    delete m_view;
    m_view = nullptr;
    // Left open: the program is ending and the driver renders silence.
    if (ZeAudioSys *audio = ZeAudioSys::instance())
        audio->beginChange();
    if (ZeDriverStep::lateStep() != 0) {
        // The bracket gave up on a driver step that may still run in the
        // process and read the pools: what their ends would write is
        // written now, and they are left for the program's end.
        saveProcessAndPools();
        m_process = nullptr;
        m_samplePool = nullptr;
        m_oscillatorPool = nullptr;
    }
    delete m_process; // writes its settings and the presets
    m_process = nullptr;
    delete m_samplePool;
    m_samplePool = nullptr;
    delete m_oscillatorPool;
    m_oscillatorPool = nullptr;
    m_look.reset();
}

void TinnitusWindow::saveForSuddenEnd()
{
    if (m_process)
        m_process->fadeOutForQuit();
    saveSettings();
    saveProcessAndPools();
}

void TinnitusWindow::saveProcessAndPools()
{
    if (m_process) {
        m_process->keepSettings();
        if (auto *synth = qobject_cast<UlmiSynth *>(m_process->synth()))
            synth->savePresets();
    }
    if (m_samplePool)
        m_samplePool->saveSettings();
}

QString TinnitusWindow::startLanguage(const QLocale &system)
{
    // A stored choice is kept exactly as read, so closing writes it back.
    const QVariant stored = ZeSettings().value(kLanguageKey);
    if (stored.isValid())
        return stored.toString();
    return system.language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

void TinnitusWindow::createActions()
{
    m_setupAction = new QAction(tr("Setup..."), this);
    connect(m_setupAction, &QAction::triggered, this, &TinnitusWindow::setup);
    m_exitAction = new QAction(tr("E&xit"), this);
    // Not translated: a translated key name would not parse.
    m_exitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_exitAction->setStatusTip(tr("Exit the application"));
    connect(m_exitAction, &QAction::triggered, qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
}

void TinnitusWindow::createMenus()
{
    menuBar()->setFixedHeight(kMenuHeight);
    m_fileMenu = menuBar()->addMenu(tr("File"));
    m_fileMenu->addAction(m_setupAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAction);
    menuBar()->show();
}

void TinnitusWindow::updateAudioStatus()
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    // Without an audio system there is nothing to tell (a window of a test).
    bool silent = sys && !sys->isOpen();
    // An output still opening (the start's, or one just chosen) is given a
    // moment before it counts as missing; one that stopped is told at once.
    if (silent && sys->backend() && !sys->backend()->isRetrying()) {
        const bool fresh = sys->backend()->isOpening() ? sys->backend()->openingForMs() < kQuietOpeningMs
                                                       : sys->isStarting() && m_shown.elapsed() < kQuietOpeningMs;
        if (fresh)
            silent = false;
    }
    if (!silent) {
        if (m_audioStatus)
            m_audioStatus->hide();
        return;
    }
    if (!m_audioStatus) {
        m_audioStatus = new QLabel(menuBar());
        m_audioStatus->setObjectName(QStringLiteral("audioStatus"));
        m_audioStatus->setStyleSheet(QStringLiteral("QLabel { color: #ff6060; font-weight: bold; padding: 0 8px; }"));
        menuBar()->setCornerWidget(m_audioStatus, Qt::TopRightCorner);
    }
    const QString name = sys->backend() ? sys->backend()->currentDriverName() : QString();
    m_audioStatus->setText(name.isEmpty()
                               ? tr("No sound: no audio output is open.")
                               : tr("No sound: the audio output \"%1\" is not available. Trying again...").arg(name));
    m_audioStatus->show();
}

void TinnitusWindow::restoreSettings()
{
    ZeSettings settings;
    const QPoint pos = settings.value(kPosKey, QPoint(20, 20)).toPoint();
    QSize size = settings.value(kSizeKey, defaultSize()).toSize();
    if (!size.isValid())
        size = defaultSize();
    restoreState(settings.value(kStateKey).toByteArray(), 0);
    const QRect fitted = fittedGeometry(pos, size, minimumSize());
    QMainWindow::resize(fitted.size());
    QMainWindow::move(fitted.topLeft());
}

void TinnitusWindow::saveSettings()
{
    ZeSettings settings;
    settings.setValue(kPosKey, pos());
    settings.setValue(kSizeKey, size());
    settings.setValue(kStateKey, saveState(0));
    settings.setValue(kLanguageKey, m_language);
    settings.save();
}

void TinnitusWindow::setup() { g_setupRunner(this); }

void TinnitusWindow::closeEvent(QCloseEvent *event)
{
    saveSettings();
    event->accept();
    QCoreApplication::quit();
}

void TinnitusWindow::changeEvent(QEvent *event)
{
    ZeGenericPlugView::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        tellMetersSeen(isVisible());
}

void TinnitusWindow::showEvent(QShowEvent *event)
{
    ZeGenericPlugView::showEvent(event);
    tellMetersSeen(true);
}

void TinnitusWindow::hideEvent(QHideEvent *event)
{
    ZeGenericPlugView::hideEvent(event);
    tellMetersSeen(false);
}

void TinnitusWindow::tellMetersSeen(bool shown)
{
    if (ZeAudioMixer *mixer = ZeAudioMixer::instance())
        mixer->setMetersSeen(shown && !isMinimized());
}

void TinnitusWindow::resizeEvent(QResizeEvent *event)
{
    ZeGenericPlugView::resizeEvent(event);
    if (m_view)
        m_view->resize(width(), height() - kMenuHeight);
}

TinnitusWindow *createTinnitusWindow(ZeObject *owner) { return new TinnitusWindow(owner); }
