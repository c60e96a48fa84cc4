#pragma once

#include <cstdint>
#include <memory>

#include "spectral/ZeFft.h"

class ZeSpectrum;

// Phase-vocoder analysis of one channel. Samples collect in a FIFO; every
// N / osamp of them a Hann-windowed frame is transformed, and each bin's
// exact frequency is read from how far its phase moved since the frame
// before. Not shared: a single owner drives it from a single thread.
class ZeSpectrumAnalyse
{
public:
    ZeSpectrumAnalyse();
    virtual ~ZeSpectrumAnalyse();

    ZeSpectrumAnalyse(const ZeSpectrumAnalyse &) = delete;
    ZeSpectrumAnalyse &operator=(const ZeSpectrumAnalyse &) = delete;

    // Takes n samples; every frame completed on the way rewrites bins
    // 0 .. N/2 - 1 of output (as far as its count reaches). Answers n once
    // all are taken, the output's count when it holds no partials, and 0
    // for a frame size or oversampling it cannot run.
    virtual int analyse(int n, int N, int osamp, float sampleRate, const float *input, ZeSpectrum *output);
    virtual void init(int N, int osamp, double sampleRate);
    virtual void reset();

    void allocate(int N);
    void buildWindow(int N, int osamp);

    // Frame sizes the analysis runs: powers of two from 4 to 8192.
    static bool isValidFrameSize(int N);

    double sampleRate() const { return m_sampleRate; }
    int rover() const { return m_rover; }
    int allocatedSize() const { return m_allocatedSize; }
    const float *inputFifo() const { return m_inputFifo.get(); }
    const double *lastPhase() const { return m_lastPhase.get(); }

private:
    void analyseFrame(int N, int osamp, ZeSpectrum *output);

    double m_sampleRate = 0.0;
    std::unique_ptr<float[]> m_window;
    std::unique_ptr<double[]> m_lastPhase;
    std::unique_ptr<float[]> m_inputFifo;
    std::unique_ptr<float[]> m_fftBuffer;
    int32_t m_rover = 0;
    int32_t m_windowSize = 0;
    int32_t m_windowOversampling = 0;
    int32_t m_allocatedSize = 0;
};
