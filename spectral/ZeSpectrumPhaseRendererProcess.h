#pragma once

#include <array>
#include <atomic>

#include "audio/ZeAudioProcess.h"
#include "audio/ZeGainRamp.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"

// Resynthesis node: turns what its spectrum sources hand out into stereo audio,
// one phase renderer per channel. After a note-off it keeps the graph
// connected for a short tail. A sound that starts afresh (a source started,
// the phases reset) is faded in, so it never sets in at full level.
class ZeSpectrumPhaseRendererProcess : public ZeAudioProcess
{
    Q_OBJECT
public:
    explicit ZeSpectrumPhaseRendererProcess(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumPhaseRendererProcess() override;

    void setFrameSize(int N);
    void setOversampling(int osamp);
    void resetPhases(bool reset);
    // Taken up by the next cycle: what sounds fades out within about 20 ms
    // (a silent output is silenced at once), the output stays silent for
    // one frame (a freshly reset resynthesis settles within it and would
    // set in abruptly), then fades in over about 20 ms. Any thread; the
    // fade itself runs on the audio thread.
    void fadeIn() { m_fadeInRequested.store(true, std::memory_order_release); }
    // Audio thread, before this cycle's pull: the sources would hand out
    // again, unchanged, the frames they handed out last. Once those were
    // silent and the output has rung out, the cycle renders from them as
    // they stand and leaves the sources alone.
    void setSourcesResting(bool resting) { m_sourcesResting = resting; }
    // Cycles that left the sources alone.
    int64_t restingCycles() const { return m_restingCycles.load(std::memory_order_relaxed); }
    // Audio thread: its last cycle left the sources alone and gave
    // silence, with no tail running down: the next would give the same.
    bool restedLastCycle() const { return m_restedLast; }
    void noteOff(double velocity) override;
    bool process() override;

    double tailLength() const { return m_tailLength; }
    double tailRemaining() const { return m_tailRemaining.load(std::memory_order_relaxed); }
    double tailStep() const { return m_tailStep.load(std::memory_order_relaxed); }
    const ZeSpectrumPhaseRenderer &renderer(int channel) const { return m_renderers[size_t(channel & 1)]; }

private:
    double m_tailLength = 0.125;
    std::atomic<double> m_tailRemaining{0.0};
    std::atomic<double> m_tailStep{1.0};
    std::array<ZeSpectrumPhaseRenderer, 2> m_renderers;
    std::atomic<bool> m_fadeInRequested{false};
    // Audio thread only: the start fade.
    ZeHeldGainRamp m_startGain;
    bool m_lastBlockSilent = true;
    bool m_sourcesResting = false;
    bool m_restedLast = false;
    std::atomic<int64_t> m_restingCycles{0};
};
