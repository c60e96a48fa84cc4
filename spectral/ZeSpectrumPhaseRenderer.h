#pragma once

#include <atomic>
#include <cstdint>

#include "spectral/ZeFft.h"

class ZeSpectrum;

// Phase-vocoder resynthesis of one channel: once per hop, bin k gets partial
// k's amplitude and a phase advanced by the partial's frequency; an inverse
// FFT, a Hann window and overlap-add produce the next hop of samples. A
// frame of C partials renders with an FFT of N = 2C. Fixed arrays sized for
// N up to 8192, so rendering never allocates.
class ZeSpectrumPhaseRenderer
{
public:
    static constexpr int kMaxFrameSize = 8192;

    ZeSpectrumPhaseRenderer();
    virtual ~ZeSpectrumPhaseRenderer();

    ZeSpectrumPhaseRenderer(const ZeSpectrumPhaseRenderer &) = delete;
    ZeSpectrumPhaseRenderer &operator=(const ZeSpectrumPhaseRenderer &) = delete;

    // Writes exactly n samples to output, or leaves output untouched for a
    // frame it cannot render (none, too many partials, a count whose double
    // is not a power of two, or an oversampling that leaves no hop).
    virtual void render(const ZeSpectrum *frame, float *output, double sampleRate, int n);
    // The same for the very frame of the last render, unchanged since: a
    // frame found silent then is not looked through again.
    void renderUnchanged(const ZeSpectrum *frame, float *output, double sampleRate, int n);
    virtual void init(int N, int osamp, double sampleRate);
    virtual void setOversampling(int osamp) { m_oversampling = osamp; }
    virtual int oversampling() const { return m_oversampling; }
    // Only stores a flag; the next render (audio thread) starts every bin's
    // phase from 0.
    virtual void setResetPending(bool pending) { m_resetPending.store(pending); }

    void buildWindow(int N, int osamp);

    double sampleRate() const { return m_sampleRate; }
    int lastFrameSize() const { return m_lastFrameSize; }
    int lastOversampling() const { return m_lastOversampling; }
    bool resetPending() const { return m_resetPending.load(); }
    const double *phaseSum() const { return m_phaseSum; }
    // The output has rung out: nothing but +0 is waiting to be played.
    bool outputAtRest() const { return m_outputAtRest; }
    // Hops that only moved the phases (silence over a rung-out output).
    int64_t silentHops() const { return m_silentHops; }
    // Tests only: every hop takes the whole transform, for a reference.
    void setWholeTransforms(bool on) { m_wholeTransforms = on; }

private:
    void synthesiseHop(const ZeSpectrum &frame, int N, int hop);

    // Hann window times the overlap-add scale of the current N and osamp.
    float m_window[kMaxFrameSize];
    double m_sampleRate = 0.0;
    double m_phaseSum[kMaxFrameSize / 2 + 1];
    // Bins 0 .. N/2 of the hop's spectrum, then its N samples.
    float m_fftBuffer[2 * kMaxFrameSize + 2];
    float m_outputAccumulator[2 * kMaxFrameSize];
    float m_outputFifo[kMaxFrameSize];
    int32_t m_rover = 0;
    int32_t m_oversampling = 4;
    int32_t m_lastFrameSize = 0;
    int32_t m_lastOversampling = 0;
    std::atomic<bool> m_resetPending{false};
    bool m_outputAtRest = true;
    bool m_lastHopSilent = false;
    bool m_unchangedFrame = false;
    bool m_wholeTransforms = false;
    int64_t m_silentHops = 0;
};
