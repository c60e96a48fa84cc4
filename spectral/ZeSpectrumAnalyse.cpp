#include "spectral/ZeSpectrumAnalyse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral/ZeSpectralMath.h"
#include "spectral/ZeSpectrum.h"

ZeSpectrumAnalyse::ZeSpectrumAnalyse() = default;
ZeSpectrumAnalyse::~ZeSpectrumAnalyse() = default;

bool ZeSpectrumAnalyse::isValidFrameSize(int N)
{
    return N >= 4 && N <= 8192 && (N & (N - 1)) == 0;
}

void ZeSpectrumAnalyse::init(int N, int osamp, double sampleRate)
{
    m_sampleRate = sampleRate;
    if (!isValidFrameSize(N))
        return;
    bool rebuild = N != m_windowSize || osamp != m_windowOversampling;
    if (N != m_allocatedSize) {
        allocate(N);
        rebuild = true;
    }
    if (rebuild) {
        buildWindow(N, osamp);
        m_windowSize = N;
        m_windowOversampling = osamp;
    }
}

void ZeSpectrumAnalyse::allocate(int N)
{
    m_window.reset();
    m_lastPhase.reset();
    m_inputFifo.reset();
    m_fftBuffer.reset();
    m_allocatedSize = 0;
    if (N < 2)
        return;
    fftPrepare();
    m_window.reset(new float[size_t(N)]());
    m_lastPhase.reset(new double[size_t(N / 2)]());
    m_inputFifo.reset(new float[size_t(N)]());
    // The windowed frame, then bins 0 .. N/2 of its transform.
    m_fftBuffer.reset(new float[size_t(2 * N + 2)]());
    m_allocatedSize = N;
}

void ZeSpectrumAnalyse::buildWindow(int N, int osamp)
{
    (void)osamp; // the window depends on N alone; osamp only marks the build
    if (N != m_allocatedSize || !m_window)
        return;
    for (int i = 0; i < N; ++i)
        m_window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N)));
    m_rover = 0;
    std::fill_n(m_inputFifo.get(), N, 0.0f);
    std::fill_n(m_lastPhase.get(), N / 2, 0.0);
}

void ZeSpectrumAnalyse::reset()
{
    m_rover = 0;
    if (m_allocatedSize > 0) {
        std::fill_n(m_inputFifo.get(), m_allocatedSize, 0.0f);
        std::fill_n(m_lastPhase.get(), m_allocatedSize / 2, 0.0);
    }
}

int ZeSpectrumAnalyse::analyse(int n, int N, int osamp, float sampleRate, const float *input, ZeSpectrum *output)
{
    if (osamp < 1 || osamp > 64)
        osamp = 4;
    // A size the FFT cannot take, or a hop of 0, would loop forever or
    // write out of bounds: run nothing.
    if (!isValidFrameSize(N) || N / osamp < 1)
        return 0;
    init(N, osamp, double(sampleRate));

    if (!output || !output->partials() || output->count() < 1)
        return output ? std::max(output->count(), 0) : 0;
    if (n <= 0 || !input)
        return std::max(n, 0);

    const int hop = N / osamp;
    const int latency = N - hop;
    if (m_rover == 0)
        m_rover = latency;

    float *fifo = m_inputFifo.get();
    int done = 0;
    while (done < n) {
        const int m = std::min(n - done, N - m_rover);
        for (int i = 0; i < m; ++i) {
            const float x = input[done + i];
            // One bad sample must not poison the phases until the next reset.
            fifo[m_rover + i] = std::isfinite(x) ? x : 0.0f;
        }
        m_rover += m;
        done += m;
        if (m_rover < N)
            continue;
        m_rover = latency;
        analyseFrame(N, osamp, output);
        std::memmove(fifo, fifo + hop, sizeof(float) * size_t(latency));
    }
    return n;
}

namespace {

using zesimd::v4df;
using zesimd::v4sf;
using zesimd::v4si;

struct BinConstants
{
    double freqPerBin;
    double twoPiOverN;
    double deviationToHz; // osamp / (2 pi) * freqPerBin
    float ampScale;
    int hop;
    int mask; // N - 1
};

// Bins k .. k + 3 into out[0 .. 3]: amplitude, phase, its advance against
// the last frame and from it the bin's exact frequency.
ZESIMD_INLINE void analyseBins4(const float *bins, double *lastPhase, ZeSpectrum::Partial *out, int k,
                                const BinConstants &c)
{
    v4sf re, im;
    zesimd::deinterleave(zesimd::load<v4sf>(bins), zesimd::load<v4sf>(bins + 4), re, im);
    v4sf magnitude;
    const v4df phase = zesimd::phaseAndMagnitude(re, im, magnitude);
    v4sf amplitude = magnitude * zesimd::splat<v4sf>(c.ampScale);
    // The DC bin has no mirror image among the negative frequencies, so
    // it counts once where every other bin counts twice.
    if (k == 0)
        amplitude[0] *= 0.5f;

    // The expected advance k * hop * 2 pi / N, less whole turns, in
    // integers: exact for every bin.
    const v4si turns = (zesimd::splat<v4si>(k * c.hop) + v4si{0, c.hop, 2 * c.hop, 3 * c.hop}) & zesimd::splat<v4si>(c.mask);
    const v4df expected = __builtin_convertvector(turns, v4df) * zesimd::splat<v4df>(c.twoPiOverN);
    v4df d = phase - zesimd::load<v4df>(lastPhase) - expected;
    zesimd::store(lastPhase, phase);
    // Back into -pi .. pi by whole turns: truncate d / pi and step an odd
    // result outwards to the next even number.
    v4si q = __builtin_convertvector(d * zesimd::splat<v4df>(1.0 / zesimd::kPi), v4si);
    const v4si oddStep = q & zesimd::splat<v4si>(1);
    const v4si negative = q >> 31;
    q += (oddStep ^ negative) - negative;
    d -= zesimd::splat<v4df>(zesimd::kPi) * __builtin_convertvector(q, v4df);

    const v4df frequency = d * zesimd::splat<v4df>(c.deviationToHz)
                           + (zesimd::splat<v4df>(double(k)) + v4df{0.0, 1.0, 2.0, 3.0}) * zesimd::splat<v4df>(c.freqPerBin);
    v4sf lo, hi;
    zesimd::interleave(amplitude, zesimd::toFloat(frequency), lo, hi);
    static_assert(sizeof(ZeSpectrum::Partial) == 2 * sizeof(float), "partials are two floats");
    zesimd::store(out, lo);
    zesimd::store(out + 2, hi);
}

ZESIMD_INLINE void analyseBins(const float *bins, double *lastPhase, ZeSpectrum::Partial *out, int count,
                               const BinConstants &c)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        analyseBins4(bins + 2 * k, lastPhase + k, out + k, k, c);
    if (k < count) {
        // The last few bins through copies, so nothing beyond them is touched.
        float tailBins[8] = {};
        double tailPhase[4] = {};
        ZeSpectrum::Partial tailOut[4] = {};
        const int n = count - k;
        std::copy_n(bins + 2 * k, 2 * n, tailBins);
        std::copy_n(lastPhase + k, n, tailPhase);
        analyseBins4(tailBins, tailPhase, tailOut, k, c);
        std::copy_n(tailPhase, n, lastPhase + k);
        std::copy_n(tailOut, n, out + k);
    }
}

void analyseBinsBase(const float *bins, double *lastPhase, ZeSpectrum::Partial *out, int count, const BinConstants &c)
{
    analyseBins(bins, lastPhase, out, count, c);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void analyseBinsAvx2(const float *bins, double *lastPhase, ZeSpectrum::Partial *out,
                                                     int count, const BinConstants &c)
{
    analyseBins(bins, lastPhase, out, count, c);
}
#endif

} // namespace

void ZeSpectrumAnalyse::analyseFrame(int N, int osamp, ZeSpectrum *output)
{
    const float *fifo = m_inputFifo.get();
    const float *window = m_window.get();
    float *frame = m_fftBuffer.get();
    float *bins = frame + N;
    // N is a multiple of 4 (a power of two from 4 up).
    for (int k = 0; k < N; k += 4)
        zesimd::store(frame + k, zesimd::load<v4sf>(fifo + k) * zesimd::load<v4sf>(window + k));
    fftReal(frame, bins, N);

    BinConstants c;
    c.freqPerBin = m_sampleRate / double(N);
    c.twoPiOverN = 2.0 * M_PI / double(N);
    c.deviationToHz = double(osamp) * (1.0 / (2.0 * M_PI)) * c.freqPerBin;
    c.ampScale = float(2.0 * (1.0 / (double(N) * 0.5)));
    c.hop = N / osamp;
    c.mask = N - 1;
    const int count = std::min(N / 2, output->count());
#if defined(__x86_64__) && defined(__GNUC__)
    if (spectralWideVectors()) {
        analyseBinsAvx2(bins, m_lastPhase.get(), output->partials(), count, c);
        return;
    }
#endif
    analyseBinsBase(bins, m_lastPhase.get(), output->partials(), count, c);
}
