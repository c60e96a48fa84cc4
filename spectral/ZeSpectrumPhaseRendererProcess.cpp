/*
 * Runs the audio cycle that turns the sources' spectrum frames into up to two channels of samples.
 * process() clears the output, renders what the sources hand out, applies the start fade to the
 * result and then counts down the note-off tail. State links one cycle to the next: the caller
 * marks the sources as resting before a cycle, and their old frames are reused only if both
 * renderers have rung out. Fade and tail requests arrive through atomics, so they can be made
 * while a cycle runs.
 */
#include "spectral/ZeSpectrumPhaseRendererProcess.h"

#include <algorithm>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioSys.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSources.h"

ZeSpectrumPhaseRendererProcess::ZeSpectrumPhaseRendererProcess(ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioProcess(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumPhaseRendererProcess"));
    setProcessName(QStringLiteral("Spectrum Phase Renderer Process"));
    setBusType(2, 0);
    setGraphNotifications(true);
}

ZeSpectrumPhaseRendererProcess::~ZeSpectrumPhaseRendererProcess()
{
    // Taken while the renderers and the start gain still exist: the members are destroyed as soon
    // as this body ends.
    lock();
}

void ZeSpectrumPhaseRendererProcess::setFrameSize(int N)
{
    for (auto &r : m_renderers)
        r.init(N, -1, sampleRate());
}

void ZeSpectrumPhaseRendererProcess::setOversampling(int osamp)
{
    for (auto &r : m_renderers)
        r.setOversampling(osamp);
}

void ZeSpectrumPhaseRendererProcess::resetPhases(bool reset)
{
    for (auto &r : m_renderers)
        r.setResetPending(reset);
}

void ZeSpectrumPhaseRendererProcess::noteOff(double)
{
    const ZeAudioBuffer *buffer = outputBuffer();
    const double frames = buffer ? buffer->frameCount() : 0;
    ZeAudioSys *sys = ZeAudioSys::instance();
    const double rate = sys ? sys->sampleRate() : sampleRate();
    // Without a usable rate the tail ends at the next cycle.
    m_tailStep.store(rate > 0.0 ? frames / rate : m_tailLength, std::memory_order_relaxed);
    // Each note-off starts the full tail again. With 512 frames at 48000 Hz a step is about 0.0107
    // s, so a tail of 0.125 s ends in the 12th cycle: 11 steps still leave about 0.008 s.
    m_tailRemaining.store(m_tailLength, std::memory_order_relaxed);
    holdGraphConnection();
}

bool ZeSpectrumPhaseRendererProcess::process()
{
    m_restedLast = false;
    if (!beginCycle())
        return hasOutput();

    const double rate = sampleRate();
    ZeAudioBuffer *buffer = outputBuffer();
    const int frames = buffer ? buffer->frameCount() : 0;
    // A channel no frame reaches this cycle is silent, not the last block again.
    if (buffer)
        buffer->clear();

    bool unchanged = false;
    const auto renderFrom = [&](ZeAudioProcess *source) {
        const int channels = std::min(source->channelCount(), 2);
        for (int c = 0; c < channels; ++c) {
            const ZeSpectrum *frame = source->outputSpectrum(c, 0);
            float *out = channelData(c);
            if (!frame || !out || frame->count() < 1 || frames <= 0)
                continue;
            if (unchanged)
                m_renderers[size_t(c)].renderUnchanged(frame, out, rate, frames);
            else
                m_renderers[size_t(c)].render(frame, out, rate, frames);
        }
    };
    // Silence that has rung out, from sources that would only repeat it:
    // the same frames give the same cycle (the phases move on), without
    // running the sources to make them again.
    const bool resting = m_sourcesResting && m_renderers[0].outputAtRest() && m_renderers[1].outputAtRest();
    // The mark holds for one cycle: unless it is set again, the next cycle pulls its sources as
    // usual.
    m_sourcesResting = false;
    if (resting) {
        unchanged = true;
        const QList<ZeAudioProcess *> sources = this->sources(0);
        for (ZeAudioProcess *source : sources) {
            if (!source)
                continue;
            // Sources without a spectrum have no old frame to reuse, so they still run.
            if (source->producesSpectrum())
                renderFrom(source);
            else
                source->process();
        }
        m_restingCycles.fetch_add(1, std::memory_order_relaxed);
    } else {
        pullSpectrumSources(*this, renderFrom);
    }

    // Has to come before m_lastBlockSilent is renewed below: here it still describes the previous
    // cycle, which is what a fade-out would start from.
    if (m_fadeInRequested.exchange(false, std::memory_order_acq_rel)) {
        m_startGain.hold(std::max(m_renderers[0].lastFrameSize(), 0));
        // Nothing sounded: no fade-out, or the new sound would leak in.
        if (m_lastBlockSilent)
            m_startGain.silenceNow();
    }
    const int channels = std::min(channelCount(), 2);
    const auto channel = [this](int c) { return channelData(c); };
    if (!m_startGain.idle())
        m_startGain.apply(channels, frames, ZeGainRamp::framesFor(sampleRate()), channel);
    // Measured after the gain, so a block the fade holds at zero counts as silent too.
    m_lastBlockSilent = ZeHeldGainRamp::silentBlock(channels, frames, channel);

    double remaining = m_tailRemaining.load(std::memory_order_relaxed);
    if (remaining > 0.0) {
        remaining -= m_tailStep.load(std::memory_order_relaxed);
        if (remaining <= 0.0) {
            remaining = 0.0;
            releaseGraphConnection(); // the GUI thread posts the disconnect
        }
        m_tailRemaining.store(remaining, std::memory_order_relaxed);
    }
    m_restedLast = resting && m_lastBlockSilent && remaining <= 0.0;
    return endCycle(true);
}
