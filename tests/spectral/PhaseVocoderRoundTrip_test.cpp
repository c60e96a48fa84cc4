#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumAnalyse.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"

// Analysis then resynthesis, one frame per 512-sample block as the live
// chain runs it: N 2048, oversampling 4. The system's level convention is a
// gain of 1.5 with a latency of exactly N samples.
namespace {

constexpr double kRate = 44100.0;
constexpr int kN = 2048;
constexpr int kBlock = 512;
constexpr int kLatency = 2048;
constexpr double kGain = 1.5;

std::vector<float> roundTrip(const std::vector<float> &x)
{
    ZeSpectrumAnalyse analyse;
    auto render = std::make_unique<ZeSpectrumPhaseRenderer>();
    render->init(kN, -1, kRate);
    render->setOversampling(4);
    ZeSpectrum frame(kN / 2, 0.0, kRate / kN);
    std::vector<float> y(x.size(), 0.0f);
    for (size_t b = 0; b + kBlock <= x.size(); b += kBlock) {
        EXPECT_EQ(analyse.analyse(kBlock, kN, 4, float(kRate), x.data() + b, &frame), kBlock);
        render->render(&frame, y.data() + b, kRate, kBlock);
    }
    return y;
}

// Error of y against gain * x delayed by lag, in dB below the reference,
// over the steady part.
double errorDb(const std::vector<float> &x, const std::vector<float> &y, int lag, double gain)
{
    double err = 0.0, ref = 0.0;
    for (size_t i = 4 * kN; i < y.size(); ++i) {
        const double r = gain * x[i - size_t(lag)];
        err += (y[i] - r) * (y[i] - r);
        ref += r * r;
    }
    return 10.0 * std::log10(err / ref);
}

double fittedGain(const std::vector<float> &x, const std::vector<float> &y, int lag)
{
    double xy = 0.0, xx = 0.0;
    for (size_t i = 4 * kN; i < y.size(); ++i) {
        xy += double(y[i]) * x[i - size_t(lag)];
        xx += double(x[i - size_t(lag)]) * x[i - size_t(lag)];
    }
    return xy / xx;
}

} // namespace

TEST(PhaseVocoderRoundTrip, SinesComeBackDelayedByNAndScaledByOneAndAHalf)
{
    const int length = 40 * kBlock;
    for (double freq : {50.0, 100.0, 440.0, 1000.0, 3333.3, 8000.0, 15000.0, 20000.0}) {
        std::vector<float> x(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            x[size_t(i)] = float(0.5 * std::cos(2.0 * M_PI * freq * i / kRate + 0.3));
        const std::vector<float> y = roundTrip(x);
        EXPECT_NEAR(fittedGain(x, y, kLatency), kGain, 1e-4) << freq;
        EXPECT_LT(errorDb(x, y, kLatency, kGain), -60.0) << freq;
    }
}

TEST(PhaseVocoderRoundTrip, LatencyIsExactlyN)
{
    // A broadband signal (two tones and a decaying noise) leaves one clear
    // best delay.
    const int length = 40 * kBlock;
    std::vector<float> x(static_cast<size_t>(length));
    uint32_t seed = 12345u;
    for (int i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.2;
        x[size_t(i)] = float(0.3 * std::sin(2 * M_PI * 220.0 * i / kRate)
                             + 0.2 * std::sin(2 * M_PI * 5100.0 * i / kRate) + noise);
    }
    const std::vector<float> y = roundTrip(x);
    int best = 0;
    double bestErr = 1e9;
    for (int lag = kLatency - 300; lag <= kLatency + 300; ++lag) {
        const double e = errorDb(x, y, lag, fittedGain(x, y, lag));
        if (e < bestErr) {
            bestErr = e;
            best = lag;
        }
    }
    EXPECT_EQ(best, kLatency);
    EXPECT_NEAR(fittedGain(x, y, kLatency), kGain, 1e-3);
    // White noise also fills the Nyquist bin, which the resynthesis drops.
    EXPECT_LT(bestErr, -45.0) << bestErr;
}
