/*
 * Stacks one ear's live spectrum, filter curve and control panel and keeps them in step with the
 * process's values. Value changes arrive in valueChanged, which turns them into a marker
 * frequency, a gain or a rebuilt panel; a new sample rate arrives through the audio system and
 * leads to a fresh bin width. The curve view has to exist before either path is used. The live
 * view and the panel may be absent, so relayout works out the stack from the parts present.
 */
#include "app/TinnitusToolView.h"

#include <QResizeEvent>

#include <algorithm>

#include "app/TinnitusEarTool.h"
#include "app/TinnitusProcess.h"
#include "app/TinnitusScale.h"
#include "app/UlmiSpectrumView.h"
#include "audio/ZeAudioSys.h"
#include "controls/ZeGuiPanel.h"
#include "spectral/ZeSpectrumTool.h"
#include "views/ZeDynamicSpectrumView.h"

namespace {
constexpr double kLowHz = 600.0;
constexpr double kHighHz = 12500.0;
} // namespace

TinnitusToolView::TinnitusToolView(TinnitusProcess *process, bool left, QWidget *parent)
    : QWidget(parent), m_process(process), m_left(left)
{
    m_tool = left ? process->leftTool() : process->rightTool();
    if (m_tool)
        m_amplitudeValues = m_tool->amplitudeValues();
    setWindowTitle(tr("Spectrum Filter"));
    setMinimumSize(300, 400);
    createPanel();
    m_spectrumView = new UlmiSpectrumView(process, m_amplitudeValues, left, this);
    m_spectrumView->move(0, 4);
    m_spectrumView->setFrequencyRange(kLowHz, kHighHz);
    const QList<QGuiValue *> values = process->values();
    for (QGuiValue *v : values)
        v->connectTo(this);
    // Sends the stored frequency down the same path as a later change. There is no live view yet,
    // so the result waits in m_markerFrequency until createLiveView hands it on.
    if (QGuiValue *v = process->valueById(left ? TinnitusProcess::FrequencyLeftId : TinnitusProcess::FrequencyRightId))
        valueChanged(v);
    createLiveView();
    relayout();
    // Joined after the views are built, because sampleRateChanged uses m_spectrumView without a
    // check.
    m_audioSys = ZeAudioSys::instance();
    if (m_audioSys)
        m_audioSys->addNotifyReceiver(this);
}

TinnitusToolView::~TinnitusToolView()
{
    // Only while the audio system we joined is still the one there is.
    if (m_audioSys && ZeAudioSys::instance() == m_audioSys)
        m_audioSys->removeNotifyReceiver(this);
}

void TinnitusToolView::sampleRateChanged()
{
    followBinWidth();
}

void TinnitusToolView::followBinWidth()
{
    const double width = earCurveBinWidth(m_tool.data());
    // A width below 1.0 is not taken over; the previous one, at first the member's initial value,
    // stays in force.
    if (width >= 1.0)
        m_binWidth = width;
    m_spectrumView->setBinWidth(m_binWidth);
    m_spectrumView->update();
}

bool TinnitusToolView::linked() const
{
    QGuiValue *link = m_process->valueById(TinnitusProcess::ChannelLinkId);
    return link && link->value() > 0.0;
}

// A new panel is only moved as far as its place below the curves by relayout, so callers run that
// afterwards.
void TinnitusToolView::createPanel()
{
    if (m_panel) {
        // Its own controls may be what called us.
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    if (!m_left && linked())
        return;
    auto *panel = new ZeGuiPanel(m_process, this);
    panel->loadPanel(QStringLiteral(":/tinnitus.xml"),
                     m_left ? QStringLiteral("UlmiToolLeft") : QStringLiteral("UlmiToolRight"), true);
    panel->show();
    m_panel = panel;
}

void TinnitusToolView::createLiveView()
{
    // A second call changes nothing. An ear without a tool has no snapshot to draw, and its curve
    // keeps the whole height above the panel.
    if (m_liveView || !m_tool)
        return;
    followBinWidth();
    m_liveView = new ZeDynamicSpectrumView(m_tool->outputSnapshot(), this);
    m_liveView->setSaturation(0.75);
    m_liveView->setGain(12.5);
    m_liveView->setFrequencyRange(kLowHz, kHighHz);
    m_liveView->setHighlightFrequency(m_markerFrequency);
    m_liveView->show();
    relayout();
}

void TinnitusToolView::setMarkerFrequency(double x)
{
    const double f = normalizedToFrequency(x);
    m_markerFrequency = f;
    m_spectrumView->setMarkerFrequency(f);
    m_spectrumView->update();
    if (m_liveView)
        m_liveView->setHighlightFrequency(f);
    update();
}

void TinnitusToolView::setSaturation(double s)
{
    if (m_liveView)
        m_liveView->setSaturation(s);
    m_spectrumView->setSaturation(s);
    m_spectrumView->update();
}

void TinnitusToolView::markerFrom(int id)
{
    if (QGuiValue *v = m_process->valueById(id))
        setMarkerFrequency(v->value());
}

void TinnitusToolView::valueChanged(QGuiValue *value)
{
    if (!value || !m_spectrumView)
        return;
    switch (value->id()) {
    case 1: case 2: case 3: case 4: case 9:
        // Each of these ids, not just the frequency, re-reads the frequency, since
        // setMarkerFrequency also repaints the curve. An unlinked right ear ignores them.
        if (m_left || linked())
            markerFrom(TinnitusProcess::FrequencyLeftId);
        break;
    case 5: case 6: case 7: case 8: case 10:
        // Linked, the right ear plays the left ear's curve, whatever its own
        // values hold (in Generate they keep what the Player left them).
        if (!m_left)
            markerFrom(linked() ? TinnitusProcess::FrequencyLeftId : TinnitusProcess::FrequencyRightId);
        break;
    case TinnitusProcess::ChannelLinkId:
        // Linking removes the right ear's panel and unlinking brings it back, so the panel is
        // rebuilt before relayout places it.
        createPanel();
        relayout();
        markerFrom(m_left || linked() ? TinnitusProcess::FrequencyLeftId : TinnitusProcess::FrequencyRightId);
        break;
    case 10000:
        // The gain is linear in the value: 0.25 gives 0.25 * 50 = 12.5, the gain createLiveView
        // starts with.
        if (m_liveView)
            m_liveView->setGain(value->value() * 50.0);
        break;
    default:
        break;
    }
}

void TinnitusToolView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void TinnitusToolView::relayout()
{
    if (!m_spectrumView)
        return;
    const int W = width();
    const int H = height();
    const int n = m_amplitudeValues.size();
    const double bar = n > 0 ? double(W) / n : double(W);
    // 192 pixels stay reserved even when no panel is shown. With H = 600 and a live view, h = (600
    // - 192) / 2 - 4 = 200, the curve starts at 204 and the panel at 404; without a live view h is
    // 404 and the panel starts there too.
    int h = m_liveView ? (H - 192) / 2 - 4 : (H - 192) - 4;
    h = std::max(h, 20);
    if (m_liveView) {
        m_liveView->setBarWidth(bar);
        m_liveView->setGeometry(0, 0, W, h);
        m_spectrumView->setBarWidth(bar);
        m_spectrumView->update();
        m_spectrumView->setGeometry(0, h + 4, W, h);
        if (m_panel)
            m_panel->move(2, 2 * h + 4);
    } else {
        m_spectrumView->setBarWidth(bar);
        m_spectrumView->update();
        m_spectrumView->setGeometry(0, 0, W, h);
        if (m_panel)
            m_panel->move(2, h);
    }
}
