/*
 * Runs generated signals through analysis, a pair of ear tools and resynthesis, and checks level,
 * delay and silence of the result at two sample rates. EarChain wires the stages, and run ticks
 * the harness and pulls the renderer once per block, collecting both channels. The right tool is
 * left neutral in these chains, so it serves as the reference for the left. A last test checks the
 * written gain curve on a single tool without a chain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/TinnitusEarTool.h"
#include "app/TinnitusScale.h"
#include "audio/ZeAudioBuffer.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "spectral/support/ChainHarness.h"

namespace {

// Analysis -> left/right ear tools -> resynthesis, built as the application does.
struct EarChain
{
    explicit EarChain(SignalSource::Signal signal)
        : source(std::move(signal))
    {
        // The sizes belong together: the transform and the renderer frame are both 2048 samples,
        // and each tool gets 1024 partials, half of that. Change them as a set.
        analysis.setFftSize(2048);
        for (ZeSpectrumTool *tool : {aggregate.leftTool(), aggregate.rightTool()}) {
            tool->setBusType(1, 0);
            tool->setModes(true, false);
            tool->setPartialCount(1024);
            tool->setFrequencyRange(600.0, 12500.0);
        }
        renderer.setFrameSize(2048);
        renderer.setOversampling(4);
        analysis.addSource(&source, false, 0);
        aggregate.addSource(&analysis, true, 0);
        renderer.addSource(&aggregate, false, 0);
    }
    ~EarChain()
    {
        // Unlinks from the output end back to the input while all stages still exist, so no stage
        // is left holding a destroyed source.
        renderer.removeAllSources(-1);
        aggregate.removeAllSources(-1);
        analysis.removeAllSources(-1);
    }

    // Renders `blocks` cycles and returns both output channels.
    void run(CycleHarness &harness, int blocks, std::vector<float> &left, std::vector<float> &right)
    {
        // Samples are appended, so repeated runs continue the same vectors unless the caller
        // clears them.
        for (int b = 0; b < blocks; ++b) {
            harness.tick();
            renderer.process();
            const ZeAudioBuffer *out = renderer.outputBuffer();
            left.insert(left.end(), out->channel(0), out->channel(0) + out->frameCount());
            right.insert(right.end(), out->channel(1), out->channel(1) + out->frameCount());
        }
    }

    SignalSource source;
    ZeSpectrumRealProcessor analysis;
    ZeSpectrumToolAggregate aggregate{true};
    ZeSpectrumPhaseRendererProcess renderer;
};

std::vector<float> tail(const std::vector<float> &x, size_t from, size_t length)
{
    // There is no bounds check: from + length must not exceed the size of x.
    return std::vector<float>(x.begin() + long(from), x.begin() + long(from + length));
}

double db(double ratio)
{
    // The floor turns a ratio of 0 into -240 dB instead of minus infinity. For scale, 0.75 is
    // about -2.5 dB.
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

// Deterministic white noise in -0.5..0.5, one sequence per channel.
float noise(long long n, int channel)
{
    // The value depends only on the sample index and channel, with no running state, so a test can
    // recompute the input at any delay instead of storing it.
    uint32_t x = uint32_t(n) * 2654435761u ^ uint32_t(channel + 1) * 40503u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // The low 24 bits fit a float exactly; dividing by 2^24 gives 0 up to just below 1 before the
    // shift by 0.5.
    return float(x & 0xffffff) / float(0x1000000) - 0.5f;
}

class EarChainAtRate : public ::testing::TestWithParam<double>
{
};

} // namespace

// The round trip of analysis and resynthesis gives 1.5 times the input, and a
// neutral gain of 0.5 halves it: everything outside a cut passes at 0.75.
TEST_P(EarChainAtRate, LeftBandIsCutAndEverythingElsePassesAtTheNeutralLevel)
{
    const double rate = GetParam();
    const double binHz = rate / 2048.0;
    CycleHarness harness(rate);
    double lo = 0, hi = 0;
    const double centre = frequencyBandEdges(0.5, 0.125, &lo, &hi);

    // Tones on bin centres plus one between bins inside the band.
    const std::vector<double> outside = {30 * binHz, 70 * binHz, 260 * binHz, 400 * binHz};
    // One tone sits on a bin and the other 3.5 bins higher, so the cut is also tested where a
    // tone's energy falls between two bins.
    const double inBand = std::round(centre / binHz) * binHz;
    const double inBandOff = (std::round(centre / binHz) + 3.5) * binHz;
    // Keeps both tones at least two bins inside the band; nearer an edge, a weak cut could come
    // from the edge and not the gain.
    ASSERT_TRUE(inBand > lo + 2 * binHz && inBandOff < hi - 2 * binHz);
    std::vector<double> tones = outside;
    tones.push_back(inBand);
    tones.push_back(inBandOff);
    EarChain chain([&](long long n, int) {
        double s = 0.0;
        for (double f : tones)
            s += 0.08 * std::sin(2.0 * M_PI * f * double(n) / rate);
        return float(s);
    });
    // Only the left tool gets a curve, with the same first two settings that gave the band edges
    // above.
    writeEarCurve(chain.aggregate.leftTool(), {0.5, 0.125, 0.0, 0.0, 0.0});

    std::vector<float> left, right;
    // The tail needs 8192 + 16384 = 24576 samples, so 48 blocks must bring at least 512 each.
    // 16384 samples are eight frames, which makes even a half-bin tone complete whole periods.
    chain.run(harness, 48, left, right);
    // Past the start-up, over a whole number of periods of every tone.
    const auto l = tail(left, 8192, 16384);
    const auto r = tail(right, 8192, 16384);
    for (double f : outside) {
        EXPECT_NEAR(db(toneAmplitude(l, f, rate) / 0.08), db(0.75), 0.5) << f;
        EXPECT_NEAR(db(toneAmplitude(r, f, rate) / 0.08), db(0.75), 0.5) << f;
    }
    for (double f : {inBand, inBandOff}) {
        EXPECT_NEAR(db(toneAmplitude(r, f, rate) / 0.08), db(0.75), 0.5) << f;
        // Measured against the neutral level of 0.06, so the remaining amplitude must stay below
        // 0.0006.
        EXPECT_LT(db(toneAmplitude(l, f, rate) / (0.75 * 0.08)), -40.0) << f;
    }
}

TEST_P(EarChainAtRate, LatencyIsOneFrame)
{
    const double rate = GetParam();
    CycleHarness harness(rate);
    EarChain chain(noise);
    std::vector<float> left, right;
    chain.run(harness, 40, left, right);

    // Cross-correlation of the neutral right ear with its input.
    const size_t from = 6000, length = 8192;
    int bestLag = -1;
    double best = 0.0;
    // Searches up to two frames, so the expected 2048 lies mid-range and cannot result from the
    // search merely stopping at its end.
    for (int lag = 0; lag <= 4096; ++lag) {
        double sum = 0.0;
        for (size_t i = from; i < from + length; ++i)
            sum += double(right[i]) * noise(long(i) - lag, 1);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 2048);

    double in = 0.0, out = 0.0;
    for (size_t i = from; i < from + length; ++i) {
        out += double(right[i]) * right[i];
        const double x = noise(long(i) - 2048, 1);
        in += x * x;
    }
    // The RMS ratio over the aligned stretch confirms the neutral level for broadband input, not
    // just for single tones.
    EXPECT_NEAR(std::sqrt(out / in), 0.75, 0.02);
}

TEST_P(EarChainAtRate, StoppedSourceFadesToSilence)
{
    const double rate = GetParam();
    CycleHarness harness(rate);
    EarChain chain(noise);
    std::vector<float> left, right;
    chain.run(harness, 12, left, right);
    chain.source.setSilent(true);
    // Emptied so that index 0 is the first sample rendered after the source went silent; the check
    // below then allows two frames, 4096 samples, for the fade.
    left.clear();
    right.clear();
    chain.run(harness, 12, left, right);
    // Once the last frames have left the overlap-add, nothing drones on.
    for (size_t i = 4096; i < left.size(); ++i) {
        // Compared with exact zero on purpose: a faint repeating remainder would slip through a
        // tolerance.
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EarChainAtRate, ::testing::Values(44100.0, 48000.0));

TEST(EarTool, WritesTheCurveIntoTheToolOnce)
{
    CycleHarness harness(48000.0);
    ZeSpectrumTool tool;
    tool.setModes(true, false);
    tool.setPartialCount(1024);
    const EarCurveSettings s{0.4, 0.1, 0.5, 0.2, 0.9};
    const std::vector<double> want = computeEarCurveGains(1024, 48000.0 / 2048.0, s);
    int changes = 0;
    // Connected before the curve is written, so each change signal from that write is counted.
    for (QGuiValue *v : tool.amplitudeValues())
        QObject::connect(v, &QGuiValue::valueChangedSignal, [&changes] { ++changes; });
    writeEarCurve(&tool, s);
    int differing = 0;
    for (int i = 0; i < 1024; ++i) {
        EXPECT_FLOAT_EQ(tool.gain(i), float(want[size_t(i)])) << i;
        // The stored value must match the double exactly, while gain is compared at float
        // precision.
        EXPECT_EQ(tool.amplitudeValues()[i]->value(), want[size_t(i)]);
        differing += want[size_t(i)] != 0.5;
    }
    // One change per bin that leaves neutral, none for the others.
    EXPECT_EQ(changes, differing);
    // A null tool must be accepted without a crash.
    writeEarCurve(nullptr, s);
}
