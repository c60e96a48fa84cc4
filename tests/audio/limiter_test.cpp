// The output's peak limiter on its own: what it must hold is stated from
// first principles (the ceiling of -1 dBFS, an exponential release of
// 100 ms), never taken from the limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/ZePeakLimiter.h"

namespace {

constexpr double kRate = 48000.0;
const float kCeiling = float(std::pow(10.0, -1.0 / 20.0));

// Our own numbers, -1 .. 1.
struct Noise {
    uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(double(state) / 2147483648.0 - 1.0);
    }
};

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n) : left(n), right(n) {}
    float *ptrs[2] = {nullptr, nullptr};
    float *const *channels()
    {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
        return ptrs;
    }
};

// Runs the whole signal through in blocks of 512 frames.
void limit(ZePeakLimiter &limiter, Stereo &s)
{
    for (size_t at = 0; at < s.left.size(); at += 512) {
        float *ch[2] = {s.left.data() + at, s.right.data() + at};
        limiter.process(ch, 2, int(std::min<size_t>(512, s.left.size() - at)));
    }
}

} // namespace

TEST(PeakLimiter, BelowTheCeilingEverySamplePassesBitForBit)
{
    ZePeakLimiter limiter;
    limiter.setSampleRate(kRate);
    Noise noise;
    for (int block = 0; block < 50; ++block) {
        Stereo s(512), copy(512);
        for (size_t i = 0; i < 512; ++i) {
            s.left[i] = copy.left[i] = noise.next() * kCeiling;
            s.right[i] = copy.right[i] = noise.next() * kCeiling;
        }
        s.left[100] = kCeiling; // the ceiling itself is still below it
        copy.left[100] = kCeiling;
        limiter.process(s.channels(), 2, 512);
        ASSERT_EQ(s.left, copy.left) << block;
        ASSERT_EQ(s.right, copy.right) << block;
    }
    EXPECT_EQ(limiter.gain(), 1.0f);
}

TEST(PeakLimiter, OversAreHeldAtOnceWithOneGainThenReleasedOverAHundredMilliseconds)
{
    ZePeakLimiter limiter;
    limiter.setSampleRate(kRate);
    EXPECT_FLOAT_EQ(ZePeakLimiter::ceiling(), kCeiling);
    // A quiet tone, one frame at +20 dBFS on the left, then the tone again.
    const size_t n = 3 * 48000, at = 1000;
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = 0.1f * float(std::sin(0.01 * double(i)));
    s.left[at] = 10.0f;
    s.right[at] = 5.0f;
    const Stereo in = s;
    limit(limiter, s);

    // Untouched before the over; the over itself is at the ceiling already.
    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ(s.left[i], in.left[i]) << i;
    EXPECT_NEAR(s.left[at], kCeiling, 1e-6);
    EXPECT_NEAR(s.right[at], kCeiling / 2, 1e-6);
    // One gain for both channels, climbing back by exp(-t / 100 ms).
    const double g0 = double(kCeiling) / 10.0;
    for (size_t i = at; i < n; ++i) {
        ASSERT_LE(std::fabs(s.left[i]), kCeiling) << i;
        if (std::fabs(in.left[i]) < 1e-3f || i == at)
            continue;
        const double gl = double(s.left[i]) / in.left[i];
        const double gr = double(s.right[i]) / in.right[i];
        ASSERT_NEAR(gl, gr, 1e-6) << i;
        const double t = double(i - at) / kRate;
        const double expected = 1.0 - (1.0 - g0) * std::exp(-t / 0.1);
        if (expected < 1.0 - 1e-5) {
            ASSERT_NEAR(gl, expected, 2e-4) << "at " << t << " s";
        }
    }
    // Back at unity: the tone passes bit for bit again.
    for (size_t i = n - 48000; i < n; ++i)
        ASSERT_EQ(s.left[i], in.left[i]) << i;
    EXPECT_EQ(limiter.gain(), 1.0f);
}

TEST(PeakLimiter, LoudNoiseStaysUnderTheCeilingAndNothingNonFiniteLeaves)
{
    ZePeakLimiter limiter;
    limiter.setSampleRate(kRate);
    Noise noise;
    for (float level : {2.0f, 10000.0f, 1e30f, std::numeric_limits<float>::max()}) {
        Stereo s(48000);
        for (size_t i = 0; i < s.left.size(); ++i) {
            s.left[i] = noise.next() * level;
            s.right[i] = noise.next() * level;
        }
        s.left[7] = std::numeric_limits<float>::infinity();
        s.right[9] = -std::numeric_limits<float>::infinity();
        s.left[11] = std::numeric_limits<float>::quiet_NaN();
        limit(limiter, s);
        for (size_t i = 0; i < s.left.size(); ++i) {
            ASSERT_LE(std::fabs(s.left[i]), kCeiling) << level << " " << i;
            ASSERT_LE(std::fabs(s.right[i]), kCeiling) << level << " " << i;
        }
        EXPECT_EQ(s.left[7], 0.0f);
        EXPECT_EQ(s.right[9], 0.0f);
        EXPECT_EQ(s.left[11], 0.0f);
    }
}

namespace {

// The signal in blocks of the given size; the last one may be shorter.
Stereo limitedInBlocks(const Stereo &in, int block)
{
    ZePeakLimiter limiter;
    limiter.setSampleRate(kRate);
    Stereo s = in;
    for (size_t at = 0; at < s.left.size(); at += size_t(block)) {
        float *ch[2] = {s.left.data() + at, s.right.data() + at};
        limiter.process(ch, 2, int(std::min<size_t>(size_t(block), s.left.size() - at)));
    }
    return s;
}

} // namespace

// The gain is a matter of frames, not of blocks: whatever the block size
// (odd ones run frames that fill no group of four), the same signal comes
// out. Loud and quiet parts, so the gain holds, releases and returns to unity.
TEST(PeakLimiter, TheBlockSizeChangesNothing)
{
    const size_t n = 48000;
    Stereo in(n);
    Noise noise;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double amplitude = t < 0.4 ? 4.0 : 0.3;
        in.left[i] = float(amplitude * std::sin(2.0 * M_PI * 1000.0 * t));
        in.right[i] = noise.next() * ((t >= 0.2 && t < 0.3) || t >= 0.9 ? 1.5f : 0.2f);
    }
    const Stereo reference = limitedInBlocks(in, 512);
    for (int block : {1, 3, 5, 511}) {
        const Stereo s = limitedInBlocks(in, block);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(s.left[i], reference.left[i], 1e-5) << "block " << block << " frame " << i;
            ASSERT_NEAR(s.right[i], reference.right[i], 1e-5) << "block " << block << " frame " << i;
        }
    }
}

// A sine of amplitude 4 (+12 dBFS) comes out as a sine whose peaks touch
// the ceiling: the gain brings it down, not the last clamp, which would cut
// it into a near-square wave. The figures, from our own reasoning and a
// separate script: after each peak the gain is ceiling / 4; until the next
// peak 24 frames later (1 kHz at 48 kHz) the gap to unity shrinks by
// exp(-24 / 4800), so the gain rises by 1.75 % and falls back at the peak.
// Such a ripple leaves about 0.5 % of the level outside the fundamental and
// a crest factor of 1.403 (a pure sine: sqrt 2); clipping the sine at the
// ceiling leaves 37 % outside it with a crest factor of 1.05.
TEST(PeakLimiter, ALimitedSineKeepsTheShapeOfASine)
{
    const size_t n = 48000, settled = 4800; // from 0.1 s on, 100 periods at a time
    const double w = 2.0 * M_PI * 1000.0 / kRate;
    Stereo in(n);
    for (size_t i = 0; i < n; ++i) {
        in.left[i] = float(4.0 * std::sin(w * double(i)));
        in.right[i] = 0.5f * in.left[i];
    }
    for (int block : {1, 3, 5, 511, 512}) {
        SCOPED_TRACE(block);
        const Stereo s = limitedInBlocks(in, block);
        double sinPart = 0.0, cosPart = 0.0, power = 0.0, peak = 0.0;
        for (size_t i = settled; i < n; ++i) {
            const double y = s.left[i];
            sinPart += y * std::sin(w * double(i));
            cosPart += y * std::cos(w * double(i));
            power += y * y;
            peak = std::max(peak, std::fabs(y));
        }
        const double frames = double(n - settled);
        power /= frames;
        const double a1 = 2.0 * std::hypot(sinPart, cosPart) / frames;
        const double fundamental = a1 * a1 / 2.0;
        const double rest = std::sqrt(std::max(0.0, power - fundamental) / fundamental);
        EXPECT_LT(rest, 0.01) << "distortion and noise against the fundamental";
        EXPECT_NEAR(peak / std::sqrt(power), 1.403, 0.015) << "crest factor";
        // Every half period reaches the ceiling: no more gain taken than needed.
        for (size_t at = settled; at + 24 <= n; at += 24) {
            float top = 0.0f;
            for (size_t i = at; i < at + 24; ++i)
                top = std::max(top, std::fabs(s.left[i]));
            ASSERT_NEAR(top, kCeiling, 1e-4) << "half period at frame " << at;
        }
        // One gain for both: the right stays half the left.
        for (size_t i = settled; i < n; ++i)
            ASSERT_NEAR(s.right[i], 0.5f * s.left[i], 1e-6) << i;
    }
}
