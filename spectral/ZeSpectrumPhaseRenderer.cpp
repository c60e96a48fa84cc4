#include "spectral/ZeSpectrumPhaseRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral/ZeSpectralMath.h"
#include "spectral/ZeSpectrum.h"

namespace {

bool isRenderableSize(int N)
{
    return N >= 4 && N <= ZeSpectrumPhaseRenderer::kMaxFrameSize && (N & (N - 1)) == 0;
}

} // namespace

ZeSpectrumPhaseRenderer::ZeSpectrumPhaseRenderer() = default;
ZeSpectrumPhaseRenderer::~ZeSpectrumPhaseRenderer() = default;

void ZeSpectrumPhaseRenderer::init(int N, int osamp, double sampleRate)
{
    m_sampleRate = sampleRate;
    if (osamp <= 0)
        osamp = m_lastOversampling > 0 ? m_lastOversampling : m_oversampling;
    m_oversampling = osamp;
    if (N <= 0)
        N = m_lastFrameSize;
    if (N > 0 && m_oversampling > 0 && isRenderableSize(N)) {
        buildWindow(N, m_oversampling);
        m_lastFrameSize = N;
        m_lastOversampling = m_oversampling;
    }
}

void ZeSpectrumPhaseRenderer::buildWindow(int N, int osamp)
{
    if (!isRenderableSize(N))
        return;
    fftPrepare();
    // The inverse transform of the hop's half spectrum, taken as the whole
    // conjugate-symmetric sum, is twice the real part the overlap-add wants;
    // so the window carries 2 * 0.5 / (osamp * N/2).
    const double outScale = osamp > 0 ? 1.0 / (double(osamp) * double(N / 2)) : 0.0;
    for (int i = 0; i < N; ++i)
        m_window[i] = float((0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N))) * outScale);
    m_rover = 0;
    m_outputAtRest = true;
    std::fill_n(m_outputAccumulator, 2 * N, 0.0f);
    std::fill_n(m_phaseSum, N / 2 + 1, 0.0);
    std::fill_n(m_fftBuffer, 2 * kMaxFrameSize + 2, 0.0f);
    std::fill_n(m_outputFifo, kMaxFrameSize, 0.0f);
}

void ZeSpectrumPhaseRenderer::renderUnchanged(const ZeSpectrum *frame, float *output, double sampleRate, int n)
{
    m_unchangedFrame = true;
    render(frame, output, sampleRate, n);
    m_unchangedFrame = false;
}

void ZeSpectrumPhaseRenderer::render(const ZeSpectrum *frame, float *output, double sampleRate, int n)
{
    m_sampleRate = sampleRate;
    if (m_resetPending.exchange(false) && m_lastFrameSize != 0)
        std::fill_n(m_phaseSum, m_lastFrameSize / 2 + 1, 0.0);

    if (!frame || !frame->partials() || !output || n <= 0)
        return;
    const int count = frame->count();
    if (count < 2 || count > kMaxFrameSize / 2)
        return;
    const int N = 2 * count;
    // Sizes the FFT cannot take, or an oversampling without a hop, would
    // write out of bounds or divide by zero: refuse them like oversized ones.
    if (!isRenderableSize(N) || m_oversampling < 1 || N / m_oversampling < 1)
        return;

    if (N != m_lastFrameSize || m_oversampling != m_lastOversampling) {
        buildWindow(N, m_oversampling);
        m_lastFrameSize = N;
        m_lastOversampling = m_oversampling;
    }

    const int hop = N / m_oversampling;
    for (int i = 0; i < n;) {
        const int m = std::max(0, std::min(n - i, hop - m_rover));
        std::memcpy(output + i, m_outputFifo + m_rover, sizeof(float) * size_t(m));
        i += m;
        m_rover += m;
        if (m_rover >= hop) {
            m_rover = 0;
            synthesiseHop(*frame, N, hop);
        }
    }
}

namespace {

using zesimd::v4df;
using zesimd::v4sf;
using zesimd::v4si;

struct HopConstants
{
    double freqPerBin;
    double binToPhase;
    bool wholeHop; // hop * osamp == N
    double twoPiOverN;
    float frameSize; // N
    int hop;
    int mask; // N - 1
    // Four silent partials give four zero bins without their cosines: a
    // zero's sign never reaches a sample, since the transform only adds
    // and multiplies and the output adds onto +0 or a number.
    bool skipSilent;
};

// Partials k .. k + 3 to bins k .. k + 3: each phase advanced by its
// partial's frequency over one hop, kept within -pi .. pi. With PhasesOnly
// the phases move the same way and no bin is written: a silent hop.
template <bool PhasesOnly>
ZESIMD_INLINE void synthesiseBins4(const ZeSpectrum::Partial *p, double *phaseSum, float *bins, int k,
                                   const HopConstants &c)
{
    v4sf a, f;
    zesimd::deinterleave(zesimd::load<v4sf>(p), zesimd::load<v4sf>(p + 2), a, f);
    // A broken partial stays silent and leaves its phase alone, so it
    // cannot turn the channel into NaN until the next reset.
    const v4si ok = zesimd::isFinite(a) & zesimd::isFinite(f);
    // A broken partial's advance is exactly 0 (its frequency is replaced
    // first, so no NaN reaches the product); its phase, already within
    // -pi .. pi, then comes through the reduction unchanged.
    const v4df use = zesimd::toDouble(ok ? zesimd::splat<v4sf>(1.0f) : zesimd::splat<v4sf>(0.0f));
    const v4df frequency = zesimd::toDouble(ok ? f : zesimd::splat<v4sf>(0.0f));
    v4df advance;
    if (c.wholeHop) {
        // With hop * osamp = N the bin's own advance k * 2 pi hop / N and
        // the centre's share k * fpb * binToPhase are the same: the
        // partial's frequency alone sets the advance.
        advance = frequency * zesimd::splat<v4df>(c.binToPhase) * use;
    } else {
        const v4df centre = (zesimd::splat<v4df>(double(k)) + v4df{0.0, 1.0, 2.0, 3.0}) * zesimd::splat<v4df>(c.freqPerBin);
        // The bin's own advance k * hop * 2 pi / N less whole turns, exactly in integers.
        const v4si turns = (zesimd::splat<v4si>(k * c.hop) + v4si{0, c.hop, 2 * c.hop, 3 * c.hop}) & zesimd::splat<v4si>(c.mask);
        const v4df expected = __builtin_convertvector(turns, v4df) * zesimd::splat<v4df>(c.twoPiOverN);
        advance = ((frequency - centre) * zesimd::splat<v4df>(c.binToPhase) + expected) * use;
    }
    v4df phase = zesimd::load<v4df>(phaseSum) + advance;
    // Kept within -pi .. pi: an unbounded sum loses precision.
    phase -= zesimd::splat<v4df>(2.0 * zesimd::kPi)
             * zesimd::roundToInteger(phase * zesimd::splat<v4df>(1.0 / (2.0 * zesimd::kPi)));
    zesimd::store(phaseSum, phase);
    if (PhasesOnly)
        return;

    // Silent: amplitude 0, or broken (its magnitude is 0 below).
    if (c.skipSilent
        && _mm_movemask_ps(reinterpret_cast<__m128>((a == zesimd::splat<v4sf>(0.0f)) | ~ok)) == 0xf) {
        zesimd::store(bins, zesimd::splat<v4sf>(0.0f));
        zesimd::store(bins + 4, zesimd::splat<v4sf>(0.0f));
        return;
    }
    v4sf cosine, sine;
    zesimd::cosSin(phase, cosine, sine);
    const v4sf magnitude = ok ? a * zesimd::splat<v4sf>(c.frameSize) * zesimd::splat<v4sf>(0.5f) : zesimd::splat<v4sf>(0.0f);
    v4sf lo, hi;
    zesimd::interleave(magnitude * cosine, magnitude * sine, lo, hi);
    zesimd::store(bins, lo);
    zesimd::store(bins + 4, hi);
}

template <bool PhasesOnly>
ZESIMD_INLINE void synthesiseBins(const ZeSpectrum::Partial *p, double *phaseSum, float *bins, int count,
                                  const HopConstants &c)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        synthesiseBins4<PhasesOnly>(p + k, phaseSum + k, bins + 2 * k, k, c);
    if (k < count) {
        ZeSpectrum::Partial tailIn[4] = {};
        double tailPhase[4] = {};
        float tailBins[8] = {};
        const int n = count - k;
        std::copy_n(p + k, n, tailIn);
        std::copy_n(phaseSum + k, n, tailPhase);
        synthesiseBins4<PhasesOnly>(tailIn, tailPhase, tailBins, k, c);
        std::copy_n(tailPhase, n, phaseSum + k);
        std::copy_n(tailBins, 2 * n, bins + 2 * k);
    }
}

template <bool PhasesOnly>
void synthesiseBinsBase(const ZeSpectrum::Partial *p, double *phaseSum, float *bins, int count, const HopConstants &c)
{
    synthesiseBins<PhasesOnly>(p, phaseSum, bins, count, c);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool PhasesOnly>
__attribute__((target("avx2"))) void synthesiseBinsAvx2(const ZeSpectrum::Partial *p, double *phaseSum, float *bins,
                                                        int count, const HopConstants &c)
{
    synthesiseBins<PhasesOnly>(p, phaseSum, bins, count, c);
}
#endif

// Whether every partial that would sound has amplitude 0: such a hop adds
// only zeros (of either sign) to what is to come.
bool silentPartials(const ZeSpectrum::Partial *p, int count)
{
    for (int k = 0; k < count; ++k) {
        const float a = p[k].amplitude;
        if (a != 0.0f && std::isfinite(a) && std::isfinite(p[k].frequency))
            return false;
    }
    return true;
}

// All bits zero: +0 alone, so that adding any zero leaves it as it is.
bool allPositiveZero(const float *x, int n)
{
    uint32_t any = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        any |= bits;
    }
    return any == 0;
}

} // namespace

void ZeSpectrumPhaseRenderer::synthesiseHop(const ZeSpectrum &frame, int N, int hop)
{
    const int half = N / 2;
    HopConstants c;
    c.freqPerBin = m_sampleRate / double(N);
    c.binToPhase = (1.0 / c.freqPerBin) * 2.0 * M_PI * (1.0 / double(m_oversampling));
    c.wholeHop = hop * m_oversampling == N;
    c.twoPiOverN = 2.0 * M_PI / double(N);
    c.frameSize = float(N);
    c.hop = hop;
    c.mask = N - 1;
    c.skipSilent = !m_wholeTransforms;
    float *bins = m_fftBuffer;
    float *samples = m_fftBuffer + N + 2;
    // A silent frame over a rung-out output: the transform of zeros added
    // to +0 leaves +0, so the hop comes down to moving the phases, and its
    // samples are the zeros already waiting.
    const bool silent = (m_unchangedFrame && m_lastHopSilent) || silentPartials(frame.partials(), half);
    m_lastHopSilent = silent;
    if (silent && m_outputAtRest && !m_wholeTransforms) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (spectralWideVectors())
            synthesiseBinsAvx2<true>(frame.partials(), m_phaseSum, bins, half, c);
        else
#endif
            synthesiseBinsBase<true>(frame.partials(), m_phaseSum, bins, half, c);
        ++m_silentHops;
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (spectralWideVectors())
        synthesiseBinsAvx2<false>(frame.partials(), m_phaseSum, bins, half, c);
    else
#endif
        synthesiseBinsBase<false>(frame.partials(), m_phaseSum, bins, half, c);
    // Only the real part of the DC bin reaches the output, and no partial
    // sits at N/2: as the whole symmetric sum, DC counts twice.
    bins[0] *= 2.0f;
    bins[1] = 0.0f;
    bins[N] = bins[N + 1] = 0.0f;
    fftRealInverse(bins, samples, N);

    // N is a multiple of 4 (a power of two from 4 up).
    for (int k = 0; k < N; k += 4)
        zesimd::store(m_outputAccumulator + k, zesimd::load<v4sf>(m_outputAccumulator + k)
                                                   + zesimd::load<v4sf>(m_window + k) * zesimd::load<v4sf>(samples + k));
    std::memcpy(m_outputFifo, m_outputAccumulator, sizeof(float) * size_t(hop));
    std::memmove(m_outputAccumulator, m_outputAccumulator + hop, sizeof(float) * size_t(N));
    // What is still to come (the part beyond N is never written) and what
    // plays next are silence: later silent hops need no transform.
    m_outputAtRest = silent && allPositiveZero(m_outputAccumulator, N) && allPositiveZero(m_outputFifo, hop);
}
