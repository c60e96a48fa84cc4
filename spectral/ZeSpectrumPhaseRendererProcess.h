#pragma once

#include <array>
#include <atomic>

#include "audio/ZeAudioProcess.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"

// Resynthesis node: turns what its spectrum sources hand out into stereo audio,
// one phase renderer per channel. After a note-off it keeps the graph
// connected for a short tail.
class ZeSpectrumPhaseRendererProcess : public ZeAudioProcess
{
    Q_OBJECT
public:
    explicit ZeSpectrumPhaseRendererProcess(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumPhaseRendererProcess() override;

    void setFrameSize(int N);
    void setOversampling(int osamp);
    void resetPhases(bool reset);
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
};
