#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "audio/ZeAudioValueContainer.h"
#include "spectral/ZeSpectrumAnalyse.h"

class ZeSpectrum;

// Live analysis: the mixed audio of its sources, one frame of partials per
// channel (at most two) each cycle. Its audio output is its input, unchanged.
class ZeSpectrumRealProcessor : public ZeAudioValueContainer
{
    Q_OBJECT
public:
    static constexpr int PitchId = 100000;

    explicit ZeSpectrumRealProcessor(ZeMediaDevice *device = nullptr, ZeObject *owner = nullptr);
    ~ZeSpectrumRealProcessor() override;

    // GUI thread, under the node's lock. Sizes the analysis cannot run are refused.
    bool setFftSize(int N);
    void setOversampling(int osamp);
    // Taken up by the next cycle: clears the analysers' history.
    void requestReset() { m_resetRequested.store(1, std::memory_order_relaxed); }
    bool resetRequested() const { return m_resetRequested.load(std::memory_order_relaxed) > 0; }

    int fftSize() const { return m_fftSize; }
    int oversampling() const { return m_oversampling; }

    ZeSpectrum *outputSpectrum(int channel, int index) override;
    bool process() override;

private:
    // Held by pointer, so that a resize can retire the old ones whole.
    std::array<std::unique_ptr<ZeSpectrumAnalyse>, 2> m_analysers;
    std::array<std::unique_ptr<ZeSpectrum>, 2> m_spectra;
    // What other processes' cycles read (outputSpectrum) without this
    // node's lock: the frames of m_spectra, published whole after a resize.
    std::array<std::atomic<ZeSpectrum *>, 2> m_published{};
    int m_fftSize = 2048;
    int m_oversampling = 4;
    std::atomic<int> m_resetRequested{0};
};
