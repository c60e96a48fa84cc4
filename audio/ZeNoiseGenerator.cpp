/*
 * Fills blocks with white or pink noise, and scales pulled audio while metering its peak. The
 * noise source makes each block from a running generator state, its filters and a volume ramp. The
 * meter is shared by two threads: rendering raises an atomic peak, and a timer that runs while the
 * editor is open copies it to the shown value and lets both fall together.
 */
#include "audio/ZeNoiseGenerator.h"

#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>

ZeNoiseGenerator::ZeNoiseGenerator() : ZeAudioValueContainer(nullptr, nullptr)
{
    setTypeName(QStringLiteral("ZeNoiseGenerator"));
    setProcessName(QStringLiteral("Noise Generator"));
    setBusType(ZeBusStereo);
    m_volume = addValue(QStringLiteral("Volume"), 1, 0.5);
    m_pink = addValue(QStringLiteral("Pink"), 2, 0.0);
}

ZeNoiseGenerator::~ZeNoiseGenerator()
{
    prepareDestroy();
}

bool ZeNoiseGenerator::process()
{
    if (!beginCycle())
        return hasOutput();
    ZeAudioBuffer *out = outputBuffer();
    const int n = out ? out->frameCount() : 0;
    // The limit keeps the index into m_filters in range.
    const int channels = out ? std::min(out->channelCount(), int(MaxChannels)) : 0;
    const bool pink = m_pink->value() > 0.0;
    const float scale = 2.3283064365386963e-10f; // 2^-32
    // Every channel takes the same ramp over this block.
    m_gain.follow(m_volume->value(), ZeGainRamp::framesFor(sampleRate()));
    // Each channel ramps on a copy from the same start; m_gain itself moves on once, after all
    // channels are done.
    const ZeGainRamp start = m_gain;
    for (int c = 0; c < channels; ++c) {
        float *s = out->channel(c);
        PinkFilter &f = m_filters[size_t(c)];
        ZeGainRamp gain = start;
        const bool ramping = gain.ramping();
        float volume = float(gain.current());
        for (int i = 0; i < n; ++i) {
            // Unsigned overflow wraps modulo 2^32, which the generator relies on. The next line
            // maps the state to -1 to 1: state 0 gives -1, state 2^31 gives 0.
            m_state = m_state * 196314165u + 907633515u;
            const float white = float(m_state) * scale * 2.0f - 1.0f;
            if (ramping)
                volume = float(gain.next());
            if (!pink) {
                s[i] = white * volume;
            } else {
                // Three decaying sums of the white noise, from slow (0.99765) to fast (0.57), add
                // weight to the low frequencies; 0.175 brings the sum back down in level.
                f.b0 = 0.99765f * f.b0 + white * 0.099046f;
                f.b1 = 0.963f * f.b1 + white * 0.2965164f;
                f.b2 = 0.57f * f.b2 + white * 1.0526913f;
                s[i] = (f.b0 + f.b1 + f.b2 + white * 0.1848f) * 0.175f * volume;
            }
        }
    }
    m_gain.advance(n);
    return endCycle(true);
}

bool ZeNoiseGenerator::staysSilent() const
{
    // The volume may already be 0 while the gain is still fading or has not yet followed it, so
    // the ramp is checked as well.
    return m_volume->value() == 0.0 && !m_gain.ramping() && m_gain.current() == 0.0 && lockCount() == 0;
}

ZeGainVu::ZeGainVu() : ZeAudioValueContainer(nullptr, nullptr)
{
    setTypeName(QStringLiteral("ZeGainVu"));
    setBusType(ZeBusStereo);
    m_volumeValue = addValue(QStringLiteral("volume"), 10000, 0.75);
    m_vuValue = addValue(QStringLiteral("vu"), 10001, 0.0);
}

ZeGainVu::~ZeGainVu()
{
    prepareDestroy();
    if (m_timerId)
        killTimer(m_timerId);
}

bool ZeGainVu::render(bool pulled)
{
    if (!pulled)
        return false;
    const float gain = m_volumeValue ? float(m_volumeValue->value()) : 0.75f;
    ZeAudioBuffer *out = outputBuffer();
    float peak = 0.0f;
    for (int c = 0; c < out->channelCount(); ++c) {
        float *s = out->channel(c);
        for (int i = 0; i < out->frameCount(); ++i) {
            s[i] *= gain;
            peak = std::max(peak, std::fabs(s[i]));
        }
    }
    // Raises the peak and never lowers it. A failed exchange reloads old, so the loop also ends
    // once the stored peak is no longer below this block's.
    float old = m_peak.load(std::memory_order_relaxed);
    while (peak > old && !m_peak.compare_exchange_weak(old, peak, std::memory_order_relaxed)) {
    }
    return true;
}

void ZeGainVu::openEditor()
{
    ZeAudioValueContainer::openEditor();
    // Only a meter that is shown needs the display timer.
    if (editor() && !m_timerId)
        m_timerId = startTimer(40, Qt::CoarseTimer);
}

void ZeGainVu::closeEditor()
{
    if (m_timerId) {
        killTimer(m_timerId);
        // Zero marks the timer as stopped, so openEditor can start a new one.
        m_timerId = 0;
    }
    ZeAudioValueContainer::closeEditor();
}

void ZeGainVu::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        meterTick();
    else
        ZeAudioValueContainer::timerEvent(event);
}

void ZeGainVu::meterTick()
{
    if (!m_vuValue)
        return;
    const double v = m_vuValue->value();
    float p = m_peak.load(std::memory_order_relaxed);
    // At rest there is nothing to show, so the value is not set again at each tick.
    if (v == 0.0 && p == 0.0f)
        return;
    // In float: the peak is a float copy of the value, so a double
    // comparison could see it above the value and stop the fall.
    if (p > float(v)) {
        m_vuValue->setValue(p);
        return;
    }
    // With no higher peak, a shown 0.8 falls to 0.775, and the bound stops the fall at 0. If the
    // exchange below fails because of a louder block, the next tick picks up that peak.
    const double lowered = std::max(v - m_decay, 0.0);
    // Lower the peak only if the audio thread has not raised it meanwhile.
    m_peak.compare_exchange_strong(p, float(lowered), std::memory_order_relaxed);
    m_vuValue->setValue(lowered);
}
