#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"

namespace {

constexpr double kRate = 44100.0;

// Renders `blocks` blocks of n samples of the same frame, concatenated.
std::vector<float> renderBlocks(ZeSpectrumPhaseRenderer &r, const ZeSpectrum &frame, int blocks, int n)
{
    std::vector<float> out(static_cast<size_t>(blocks * n), 0.0f);
    for (int b = 0; b < blocks; ++b)
        r.render(&frame, out.data() + b * n, kRate, n);
    return out;
}

ZeSpectrum binFrame(int partials, int bin, float amplitude, double frequency)
{
    ZeSpectrum f(partials, 0.0, kRate / (2 * partials));
    *f.partialAt(bin) = {amplitude, float(frequency)};
    return f;
}

class PhaseRenderer : public ::testing::Test
{
protected:
    // Large fixed arrays: keep the renderer off the stack.
    std::unique_ptr<ZeSpectrumPhaseRenderer> r = std::make_unique<ZeSpectrumPhaseRenderer>();
};

} // namespace

TEST_F(PhaseRenderer, SynthesisesOnceEveryHop)
{
    const ZeSpectrum frame = binFrame(1024, 10, 0.5f, 10 * kRate / 2048);
    std::vector<float> out(512, 1.0f);
    r->render(&frame, out.data(), kRate, 512);
    EXPECT_EQ(r->lastFrameSize(), 2048);
    EXPECT_EQ(r->lastOversampling(), 4);
    for (float v : out)
        ASSERT_EQ(v, 0.0f); // the first hop after a build is silence
    const double afterOne = r->phaseSum()[10];
    EXPECT_NE(afterOne, 0.0); // synthesised at the block's last sample

    // Blocks of 256: one synthesis every second block.
    r->render(&frame, out.data(), kRate, 256);
    EXPECT_EQ(r->phaseSum()[10], afterOne);
    EXPECT_NE(out[255], 0.0f); // the synthesised hop is handed out now
    r->render(&frame, out.data(), kRate, 256);
    EXPECT_NE(r->phaseSum()[10], afterOne);
}

TEST_F(PhaseRenderer, BinCentrePartialRendersItsSinusoid)
{
    const double freq = 10 * kRate / 2048;
    const ZeSpectrum frame = binFrame(1024, 10, 0.5f, freq);
    const std::vector<float> out = renderBlocks(*r, frame, 40, 512);
    // Past the start-up (one hop of silence plus N to reach full level),
    // a least-squares fit at the partial's frequency gives its amplitude.
    double sc = 0, ss = 0, cc = 0, xs = 0, xc = 0, peak = 0;
    for (size_t i = 4096; i < out.size(); ++i) {
        const double s = std::sin(2 * M_PI * freq * double(i) / kRate), c = std::cos(2 * M_PI * freq * double(i) / kRate);
        ss += s * s; cc += c * c; sc += s * c; xs += out[i] * s; xc += out[i] * c;
        peak = std::max(peak, double(std::fabs(out[i])));
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    EXPECT_NEAR(std::hypot(a, b), 0.5, 1e-4);
    EXPECT_NEAR(peak, 0.5, 1e-3);
    double residual = 0;
    for (size_t i = 4096; i < out.size(); ++i) {
        const double t = 2 * M_PI * freq * double(i) / kRate;
        const double d = out[i] - (a * std::sin(t) + b * std::cos(t));
        residual = std::max(residual, std::fabs(d));
    }
    EXPECT_LT(residual, 1e-4);
}

TEST_F(PhaseRenderer, FramesItCannotRenderLeaveTheOutputAlone)
{
    struct Case { int partials; int oversampling; } cases[] = {
        {4097, 4}, {3, 4}, {1, 4}, {1000, 4}, {1024, 0}, {1024, -2}, {8, 32},
    };
    for (const Case &c : cases) {
        ZeSpectrumPhaseRenderer &rr = *r;
        rr.setOversampling(c.oversampling);
        const ZeSpectrum frame = binFrame(c.partials, 0, 1.0f, 0.0);
        std::vector<float> out(512, 7.0f);
        rr.render(&frame, out.data(), kRate, 512);
        for (float v : out)
            ASSERT_EQ(v, 7.0f) << c.partials << "/" << c.oversampling;
    }
    std::vector<float> out(512, 7.0f);
    r->setOversampling(4);
    r->render(nullptr, out.data(), kRate, 512);
    const ZeSpectrum empty;
    r->render(&empty, out.data(), kRate, 512);
    for (float v : out)
        ASSERT_EQ(v, 7.0f);
}

TEST_F(PhaseRenderer, NewPartialCountRestartsFromSilence)
{
    const ZeSpectrum big = binFrame(1024, 20, 0.5f, 20 * kRate / 2048);
    renderBlocks(*r, big, 8, 512);
    const ZeSpectrum small = binFrame(512, 10, 0.5f, 10 * kRate / 1024);
    std::vector<float> out(256, 1.0f);
    r->render(&small, out.data(), kRate, 256);
    EXPECT_EQ(r->lastFrameSize(), 1024);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(PhaseRenderer, InitKeepsWhatIsNotGiven)
{
    r->init(2048, -1, 48000.0);
    EXPECT_EQ(r->lastFrameSize(), 2048);
    EXPECT_EQ(r->lastOversampling(), 4);
    EXPECT_EQ(r->oversampling(), 4);
    EXPECT_EQ(r->sampleRate(), 48000.0);

    r->init(-1, -1, 44100.0);
    EXPECT_EQ(r->lastFrameSize(), 2048);
    EXPECT_EQ(r->lastOversampling(), 4);
    EXPECT_EQ(r->sampleRate(), 44100.0);

    r->setOversampling(8);
    r->init(1024, 0, 44100.0);
    EXPECT_EQ(r->lastOversampling(), 4); // a non-positive factor keeps the last build's
    EXPECT_EQ(r->lastFrameSize(), 1024);
}

TEST_F(PhaseRenderer, ResetPendingZeroesPhasesOnce)
{
    const ZeSpectrum frame = binFrame(1024, 30, 0.5f, 30.3 * kRate / 2048);
    std::vector<float> out = renderBlocks(*r, frame, 4, 512);
    ASSERT_NE(r->phaseSum()[30], 0.0);
    r->setResetPending(true);
    EXPECT_TRUE(r->resetPending());
    r->render(&frame, out.data(), kRate, 100); // no hop boundary in these samples
    EXPECT_FALSE(r->resetPending());
    EXPECT_EQ(r->phaseSum()[30], 0.0);
    EXPECT_NE(out[50], 0.0f); // the accumulator and FIFO are not cleared
}

TEST_F(PhaseRenderer, PhasesStayBoundedOverLongRuns)
{
    const ZeSpectrum frame = binFrame(1024, 1000, 0.5f, 1000.4 * kRate / 2048);
    renderBlocks(*r, frame, 2000, 512);
    EXPECT_LE(std::fabs(r->phaseSum()[1000]), M_PI + 1e-9);
}

TEST_F(PhaseRenderer, NonFinitePartialsAreSilent)
{
    ZeSpectrum frame = binFrame(1024, 10, 0.5f, 10 * kRate / 2048);
    ZeSpectrum clean = frame;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    *frame.partialAt(40) = {nan, 1000.0f};
    *frame.partialAt(41) = {0.5f, nan};
    *frame.partialAt(42) = {inf, 1000.0f};
    *frame.partialAt(43) = {0.5f, -inf};
    auto cleanRenderer = std::make_unique<ZeSpectrumPhaseRenderer>();
    const std::vector<float> out = renderBlocks(*r, frame, 12, 512);
    const std::vector<float> ref = renderBlocks(*cleanRenderer, clean, 12, 512);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], ref[i]) << i;
}

namespace {

// A frame of partials spread over the bins at odd frequencies, every one
// at the given amplitude, but for partial `odd` at `oddAmplitude`.
ZeSpectrum spreadFrame(float amplitude, int odd = -1, float oddAmplitude = 0.0f)
{
    ZeSpectrum f(1024, 0.0, kRate / 2048);
    for (int k = 0; k < 1024; ++k)
        *f.partialAt(k) = {k == odd ? oddAmplitude : amplitude, float((k + 0.37 * std::sin(k)) * kRate / 2048)};
    return f;
}

bool sameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// Silence after sound: once the output has rung out, a silent hop only moves
// the phases, and gives bit for bit what the whole transform gives.
TEST_F(PhaseRenderer, SilenceAfterSoundMovesOnlyThePhasesAndSoundsTheSame)
{
    const ZeSpectrum sound = spreadFrame(0.001f, 300, 0.3f);
    const ZeSpectrum silence = spreadFrame(0.0f);
    auto whole = std::make_unique<ZeSpectrumPhaseRenderer>();
    whole->setWholeTransforms(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(sameBits(renderBlocks(*r, sound, 6, 512), renderBlocks(*whole, sound, 6, 512)));
        const int64_t before = r->silentHops();
        const std::vector<float> quiet = renderBlocks(*r, silence, 40 + 7 * round, 512);
        const std::vector<float> quietWhole = renderBlocks(*whole, silence, 40 + 7 * round, 512);
        EXPECT_TRUE(sameBits(quiet, quietWhole));
        // Four hops ring the sound out; from then on no transform runs.
        EXPECT_EQ(r->silentHops() - before, 40 + 7 * round - 4);
        EXPECT_EQ(whole->silentHops(), 0);
        EXPECT_EQ(std::memcmp(r->phaseSum(), whole->phaseSum(), sizeof(double) * 1025), 0);
        // Blocks that do not line up with the hops come out the same too.
        EXPECT_TRUE(sameBits(renderBlocks(*r, sound, 9, 300), renderBlocks(*whole, sound, 9, 300)));
    }
    for (float v : renderBlocks(*r, sound, 2, 512))
        if (v != 0.0f)
            return;
    ADD_FAILURE() << "the sound after the silence is silent";
}

// Silent partials among sounding ones (a band, a few harmonics, a broken
// partial, zeros of both signs) sound as the whole transform has them.
TEST_F(PhaseRenderer, SilentPartialsAmongSoundingOnesSoundAsTheWholeTransformHasThem)
{
    ZeSpectrum frame = spreadFrame(0.0f);
    for (int k = 116; k <= 140; ++k)
        frame.partialAt(k)->amplitude = 0.01f * float(k % 7);
    for (int k : {13, 26, 39, 52, 611})
        frame.partialAt(k)->amplitude = 0.05f;
    frame.partialAt(700)->amplitude = -0.0f;
    frame.partialAt(701)->amplitude = std::numeric_limits<float>::quiet_NaN();
    auto whole = std::make_unique<ZeSpectrumPhaseRenderer>();
    whole->setWholeTransforms(true);
    const std::vector<float> out = renderBlocks(*r, frame, 30, 512);
    EXPECT_TRUE(sameBits(out, renderBlocks(*whole, frame, 30, 512)));
    EXPECT_EQ(std::memcmp(r->phaseSum(), whole->phaseSum(), sizeof(double) * 1025), 0);
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}
