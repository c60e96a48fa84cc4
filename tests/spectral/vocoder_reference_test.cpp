// The float, vectorised phase vocoder against the double-precision code it
// replaced, stage by stage on identical input: the per-bin loops must agree
// closely on the same transform output and the same frames. Whole-chain
// output is not compared sample by sample: float frequencies let any change
// drift in phase over many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "spectral/ZeFft.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumAnalyse.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"
#include "support/reference_fft.h"

namespace {

using cd = std::complex<double>;


// The per-bin step of the analysis as it was, in double: bins (re, im) to
// amplitude and frequency.
void referenceAnalyseBins(const std::vector<cd> &bins, int N, int osamp, double rate, std::vector<double> &lastPhase,
                          std::vector<double> &amp, std::vector<double> &freq)
{
    const double freqPerBin = rate / N;
    // Phase that the centre of bin 1 gains in one hop; bin k gains k times as much. With osamp 4
    // it is pi/2, so bin 3 should turn by 3 pi/2.
    const double expect = 2.0 * M_PI * double(N / osamp) / double(N);
    // This is 4 / N. A Hann window sums to N / 2 and a sine splits between two mirrored bins, so a
    // centred sine of amplitude A peaks at A N / 4 and reads as A. Bin 0 has no mirror, hence its
    // half scale.
    const double ampScale = 2.0 * (1.0 / (double(N) * 0.5));
    for (int k = 0; k < N / 2; ++k) {
        const double re = bins[size_t(k)].real(), im = bins[size_t(k)].imag();
        amp[size_t(k)] = std::sqrt(re * re + im * im) * (k == 0 ? 0.5 * ampScale : ampScale);
        double phase;
        // The axes are settled before atan2: an empty bin gets phase 0, and a negative real bin
        // gets +pi even when im is -0.0, where atan2 would answer -pi.
        if (im == 0.0)
            phase = re < 0.0 ? M_PI : 0.0;
        else if (re == 0.0)
            phase = im > 0.0 ? M_PI / 2.0 : -M_PI / 2.0;
        else
            phase = std::atan2(im, re);
        double d = phase - lastPhase[size_t(k)];
        // The raw phase is kept, before the expected advance comes off, so calls must follow the
        // hops in order with the same vector.
        lastPhase[size_t(k)] = phase;
        d -= double(k) * expect;
        int q = int(std::trunc(d * (1.0 / M_PI)));
        // Rounds an odd q away from 0 to an even one, so that whole turns come off and d ends
        // within -pi..pi. For d = 3.5 pi, q goes from 3 to 4 and d becomes -0.5 pi; for -3.5 pi, q
        // becomes -4 and d 0.5 pi.
        q = q >= 0 ? q + (q & 1) : q - (q & 1);
        d -= M_PI * double(q);
        freq[size_t(k)] = double(osamp) * d * (1.0 / (2.0 * M_PI)) * freqPerBin + double(k) * freqPerBin;
    }
}

// The resynthesis as it was, with a double transform: one hop of output
// per call.
struct ReferenceRenderer
{
    int N, osamp, hop;
    double rate;
    std::vector<double> window, phaseSum, accumulator;

    ReferenceRenderer(int n, int os, double r)
        : N(n), osamp(os), hop(n / os), rate(r), window(size_t(n)), phaseSum(size_t(n / 2 + 1)),
          accumulator(size_t(2 * n))
    {
        for (int i = 0; i < N; ++i)
            window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N));
    }

    // phaseSum and accumulator carry over between calls, so there must be one call per hop, in
    // order.
    std::vector<double> hopOf(const ZeSpectrum &frame)
    {
        const double freqPerBin = rate / N;
        const double expect = 2.0 * M_PI * double(hop) / double(N);
        const double binToPhase = (1.0 / freqPerBin) * 2.0 * M_PI * (1.0 / double(osamp));
        std::vector<cd> buf(size_t(N), 0.0);
        for (int k = 0; k < N / 2; ++k) {
            const float a = frame.partials()[k].amplitude, f = frame.partials()[k].frequency;
            // A partial that is not finite is silent for this hop and leaves its phaseSum alone; a
            // NaN added there would stay for good.
            if (!std::isfinite(a) || !std::isfinite(f))
                continue;
            const double magnitude = double(float(a * float(N))) * 0.5;
            double phase = phaseSum[size_t(k)] + (double(f) - double(k) * freqPerBin) * binToPhase + double(k) * expect;
            // Takes off the nearest whole number of turns, which keeps the sum small over many
            // hops without changing the sine: 2.5 pi becomes 0.5 pi.
            phase -= 2.0 * M_PI * std::nearbyint(phase * (1.0 / (2.0 * M_PI)));
            phaseSum[size_t(k)] = phase;
            buf[size_t(k)] = std::polar(magnitude, phase);
        }
        // Only bins below N / 2 are filled. The real part of the result is used, and the factor 2
        // below makes up for the missing mirrored bins.
        ulmitest::referenceFft(buf, +1);
        const double outScale = 1.0 / (double(osamp) * double(N / 2));
        for (int k = 0; k < N; ++k)
            accumulator[size_t(k)] += 2.0 * window[size_t(k)] * buf[size_t(k)].real() * outScale;
        // Later frames start further on, so the first hop is now complete. It must be copied out
        // before the shift overwrites it.
        std::vector<double> out(accumulator.begin(), accumulator.begin() + hop);
        std::copy(accumulator.begin() + hop, accumulator.end(), accumulator.begin());
        std::fill(accumulator.end() - hop, accumulator.end(), 0.0);
        return out;
    }
};

// Three steady sines plus noise of at most 0.025 either way, the same for a given seed. The noise
// puts some signal in the bins between the sines.
std::vector<float> musicLike(size_t length, double rate, uint32_t seed)
{
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / rate;
        x[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1375.5 * t + 1.0)
                     + 0.1 * std::sin(2 * M_PI * 6210.0 * t) + 0.05 * (double(seed >> 8) / double(1u << 24) - 0.5));
    }
    return x;
}

// Runs for the processor's own choice of vectors and for the baseline.
class VocoderAgainstReference : public ::testing::TestWithParam<bool>
{
protected:
    // fftUseBaseline answers the setting it replaces; TearDown puts that back so the choice does
    // not carry over to other tests.
    void SetUp() override { m_was = fftUseBaseline(GetParam()); }
    void TearDown() override { fftUseBaseline(m_was); }

private:
    bool m_was = false;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Vectors, VocoderAgainstReference, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Baseline" : "Chosen"; });

// Judges each hop twice: against the double per-bin step fed by the same float transform, for
// amplitude and frequency, and against a full double computation, for amplitude alone. Each
// reference needs its own lastPhase, as the two transforms differ slightly.
TEST_P(VocoderAgainstReference, AnalysisMatchesTheDoubleCode)
{
    const double rate = 44100.0;
    for (const int N : {8, 256, 2048, 8192}) {
        const int osamp = 4, hop = N / osamp;
        const std::vector<float> x = musicLike(size_t(N * 6), rate, uint32_t(N));
        ZeSpectrumAnalyse analyse;
        ZeSpectrum frame(N / 2, 0.0, rate / N);
        std::vector<float> history(size_t(N), 0.0f); // the frame's samples
        std::vector<double> lastPhaseSame(size_t(N / 2), 0.0), lastPhaseExact(size_t(N / 2), 0.0);
        std::vector<double> ampSame(size_t(N / 2)), freqSame(size_t(N / 2));
        std::vector<double> ampExact(size_t(N / 2)), freqExact(size_t(N / 2));
        double worstAmp = 0.0, worstFreq = 0.0, worstAmpExact = 0.0;
        for (size_t b = 0; b + size_t(hop) <= x.size(); b += size_t(hop)) {
            ASSERT_EQ(analyse.analyse(hop, N, osamp, float(rate), x.data() + b, &frame), hop);
            // Slides the frame by one hop, newest samples last. The history starts silent, so the
            // first three frames still begin with zeros.
            std::copy(history.begin() + hop, history.end(), history.begin());
            std::copy(x.begin() + long(b), x.begin() + long(b) + hop, history.end() - hop);

            // The same float transform the analysis takes, then the old
            // per-bin step in double: only the per-bin arithmetic differs.
            std::vector<float> windowed(static_cast<size_t>(N)), spectrum(static_cast<size_t>(N + 2));
            for (int k = 0; k < N; ++k)
                windowed[size_t(k)] = history[size_t(k)] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * k / N));
            fftReal(windowed.data(), spectrum.data(), N);
            std::vector<cd> same(size_t(N / 2));
            for (int k = 0; k < N / 2; ++k)
                same[size_t(k)] = cd(spectrum[size_t(2 * k)], spectrum[size_t(2 * k + 1)]);
            referenceAnalyseBins(same, N, osamp, rate, lastPhaseSame, ampSame, freqSame);

            // And the whole old computation in double, for the amplitudes.
            std::vector<cd> exact(static_cast<size_t>(N));
            for (int k = 0; k < N; ++k)
                exact[size_t(k)] = double(history[size_t(k)]) * (0.5 - 0.5 * std::cos(2.0 * M_PI * k / N));
            ulmitest::referenceFft(exact, -1);
            referenceAnalyseBins(exact, N, osamp, rate, lastPhaseExact, ampExact, freqExact);

            // Amplitude errors are taken relative to the loudest bin, so near-silent bins do not
            // inflate them. Bin 0 has no frequency check below, as its centre of 0 Hz would be the
            // divisor.
            const double peak = *std::max_element(ampExact.begin(), ampExact.end());
            for (int k = 0; k < N / 2; ++k) {
                const ZeSpectrum::Partial &p = frame.partials()[k];
                worstAmp = std::max(worstAmp, std::fabs(p.amplitude - ampSame[size_t(k)]) / peak);
                worstAmpExact = std::max(worstAmpExact, std::fabs(p.amplitude - ampExact[size_t(k)]) / peak);
                // Relative to the bin's centre, as a deviation may bring
                // a low bin's frequency near 0.
                if (k >= 1)
                    worstFreq = std::max(worstFreq, std::fabs(p.frequency - freqSame[size_t(k)]) / (k * rate / N));
            }
        }
        EXPECT_LT(worstAmp, 1e-6) << "N " << N;
        EXPECT_LT(worstAmpExact, 1e-6) << "N " << N;
        EXPECT_LT(worstFreq, 1e-6) << "N " << N;
    }
}

// Both renderers get the same made-up frames, so the analysis plays no part. Both carry phase and
// overlap from hop to hop, so a slip in one hop can show in later ones too.
TEST_P(VocoderAgainstReference, ResynthesisOfTheSameFramesMatchesTheDoubleCode)
{
    const double rate = 48000.0;
    // (N, oversampling); 3 leaves a hop that does not divide N.
    for (const auto &[N, osamp] : {std::pair{8, 4}, std::pair{512, 4}, std::pair{2048, 4}, std::pair{8192, 4},
                                    std::pair{2048, 3}, std::pair{1024, 8}}) {
        const int hop = N / osamp;
        auto render = std::make_unique<ZeSpectrumPhaseRenderer>();
        render->init(N, osamp, rate);
        ReferenceRenderer reference(N, osamp, rate);
        ZeSpectrum frame(N / 2, 0.0, rate / N);
        uint32_t seed = uint32_t(N) * 7u;
        auto random = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24);
        };
        double worst = 0.0, peak = 0.0;
        std::vector<float> out(static_cast<size_t>(hop));
        // The renderer hands out the hop it made on the call before, so its
        // output lags the reference's by one hop.
        std::vector<double> refPrevious(static_cast<size_t>(hop), 0.0);
        for (int h = 0; h < 24; ++h) {
            // Each frame is held for three hops, so the phases also run on without a change. About
            // one partial in ten is silent. Frequencies lie within one bin of the centre, or
            // within twenty for every seventh bin: bin 7 with a random() of 0.75 lands at 17 bins.
            if (h % 3 == 0)
                for (int k = 0; k < N / 2; ++k)
                    frame.partials()[k] = {float(random() < 0.1 ? 0.0 : random() / (1 + k % 50)),
                                           float((k + 2.0 * (random() - 0.5) * (k % 7 == 0 ? 20.0 : 1.0)) * rate / N)};
            render->render(&frame, out.data(), rate, hop);
            for (int i = 0; i < hop; ++i) {
                peak = std::max(peak, std::fabs(refPrevious[size_t(i)]));
                worst = std::max(worst, std::fabs(out[size_t(i)] - refPrevious[size_t(i)]));
            }
            refPrevious = reference.hopOf(frame);
        }
        // Without sound in the reference the ratio below would divide by 0.
        ASSERT_GT(peak, 0.0);
        EXPECT_LT(worst / peak, 1e-6) << "N " << N << " osamp " << osamp << " worst " << worst << " peak " << peak;
    }
}

// 1000 Hz lies at bin 46.44, between two centres, so the sine spreads over several bins whose
// phases must fit together. The gain of 1.5 checked at the end comes from windowing twice: a
// squared Hann averages 3/8, and four overlapping frames add up to 1.5.
TEST_P(VocoderAgainstReference, RoundTripOfAKilohertzSineIsCleanBelowMinus120Db)
{
    const double rate = 44100.0;
    const int N = 2048, block = 512;
    const int length = 60 * block;
    std::vector<float> x(static_cast<size_t>(length)), y(static_cast<size_t>(length), 0.0f);
    for (int i = 0; i < length; ++i)
        x[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate));
    ZeSpectrumAnalyse analyse;
    auto render = std::make_unique<ZeSpectrumPhaseRenderer>();
    render->init(N, 4, rate);
    ZeSpectrum frame(N / 2, 0.0, rate / N);
    for (int b = 0; b + block <= length; b += block) {
        analyse.analyse(block, N, 4, float(rate), x.data() + b, &frame);
        render->render(&frame, y.data() + b, rate, block);
    }
    // Fit the 1 kHz fundamental (any phase) over the steady part; all that
    // is left is distortion and noise.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    // Leaves out 16 of the 60 blocks, which covers the delay of N and the build-up of overlapping
    // frames.
    const int from = 4 * N;
    for (int i = from; i < length; ++i) {
        const double c = std::cos(2.0 * M_PI * 1000.0 * i / rate), s = std::sin(2.0 * M_PI * 1000.0 * i / rate);
        cc += c * c, ss += s * s, cs += c * s, yc += y[size_t(i)] * c, ys += y[size_t(i)] * s;
    }
    // Least squares by Cramer's rule, from a cc + b cs = yc and a cs + b ss = ys. The cross term
    // stays in because the range does not hold a whole number of periods.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double fundamental = 0, residual = 0;
    for (int i = from; i < length; ++i) {
        const double f = a * std::cos(2.0 * M_PI * 1000.0 * i / rate) + b * std::sin(2.0 * M_PI * 1000.0 * i / rate);
        fundamental += f * f;
        residual += (y[size_t(i)] - f) * (y[size_t(i)] - f);
    }
    // A ratio of powers, hence 10 and not 20: -120 dB is a residual of one millionth of the
    // fundamental in amplitude.
    const double thdN = 10.0 * std::log10(residual / fundamental);
    EXPECT_LT(thdN, -120.0) << thdN;
    // The level convention: gain 1.5, and the fundamental delayed by exactly N.
    EXPECT_NEAR(std::hypot(a, b), 0.75, 0.75e-5);
    // Expanding that sine gives a = -0.75 sin(w delay) and b = 0.75 cos(w delay), hence atan2(-a,
    // b).
    const double delay = std::atan2(-a, b) / (2.0 * M_PI * 1000.0) * rate; // y = 0.75 sin(w (i - delay))
    const double period = rate / 1000.0;
    // Phase tells the delay only up to whole periods of 44.1 samples. 2048 is 46 periods and 19.4
    // samples, so delay should come out near 19.4.
    EXPECT_NEAR(std::remainder(delay - N, period), 0.0, 1e-3) << delay;
}
