/*
 * Checks the sliding-frame analysis that turns blocks of samples into an amplitude and a frequency
 * per bin. Samples fill a FIFO of N entries, and every N / oversampling of them, the hop,
 * completes a frame written to the caller's spectrum. Frequency is read from the phase change
 * since the previous frame, so an analyser carries history between calls and runs that are
 * compared each get an instance of their own. The usual setting is N 2048 with oversampling 4: a
 * hop of 512 and bins 44100 / 2048, about 21.53 Hz, apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumAnalyse.h"

namespace {

constexpr int kN = 2048;
constexpr float kRate = 44100.0f;

std::vector<float> sine(int n, double freq, double amp = 1.0, double rate = kRate)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = float(amp * std::sin(2.0 * M_PI * freq * i / rate));
    return x;
}

// Marks every partial so an untouched frame can be told from a written one.
void mark(ZeSpectrum &s)
{
    // An amplitude is a magnitude and cannot be negative, so -1 cannot be mistaken for a result.
    for (int i = 0; i < s.count(); ++i)
        *s.partialAt(i) = {-1.0f, -1.0f};
}

// Looks at bin 0 alone, which is enough to tell whether a frame came out; which bins a frame
// covers is tested separately.
bool written(const ZeSpectrum &s) { return s.partialAt(0)->amplitude != -1.0f; }

} // namespace

// The rover starts filling at N - hop = 1536 and falls back there whenever it reaches 2048. With
// 384 per call it goes to 1920; the second call completes a frame after 128 samples and leaves 256
// over, so 1792; the third completes one after 256 and leaves 128, so 1664; the fourth lands on
// 2048 exactly and ends at 1536.
TEST(ZeSpectrumAnalyse, FeedingTable)
{
    // Hop 512: rover position after each call and whether it completed a frame.
    struct Case { int perCall; std::vector<int> rovers; std::vector<bool> frames; } cases[] = {
        {512, {1536, 1536, 1536}, {true, true, true}},
        {256, {1792, 1536, 1792, 1536}, {false, true, false, true}},
        {384, {1920, 1792, 1664, 1536}, {false, true, true, true}},
        {2048, {1536}, {true}},
    };
    const std::vector<float> input = sine(8192, 1000.0);
    for (const Case &c : cases) {
        ZeSpectrumAnalyse a;
        ZeSpectrum out(kN / 2, 0.0, 0.0);
        size_t pos = 0;
        for (size_t call = 0; call < c.rovers.size(); ++call) {
            // Marked again before each call, or a frame from an earlier call would pass for a new
            // one.
            mark(out);
            EXPECT_EQ(a.analyse(c.perCall, kN, 4, kRate, input.data() + pos, &out), c.perCall);
            pos += size_t(c.perCall);
            EXPECT_EQ(a.rover(), c.rovers[call]) << c.perCall << " call " << call;
            EXPECT_EQ(written(out), c.frames[call]) << c.perCall << " call " << call;
        }
    }

    // 2048 samples in one call give four frames; the output keeps the last,
    // identical to the fourth of four 512-sample calls.
    ZeSpectrumAnalyse whole, parts;
    ZeSpectrum outWhole(kN / 2, 0.0, 0.0), outParts(kN / 2, 0.0, 0.0);
    whole.analyse(2048, kN, 4, kRate, input.data(), &outWhole);
    for (int i = 0; i < 4; ++i)
        parts.analyse(512, kN, 4, kRate, input.data() + 512 * i, &outParts);
    for (int k = 0; k < kN / 2; ++k) {
        // Exact equality is meant: both runs do the same arithmetic on the same samples, and the
        // frequencies match only if the phases of the earlier frames were carried along alike.
        ASSERT_EQ(outWhole.partialAt(k)->amplitude, outParts.partialAt(k)->amplitude) << k;
        ASSERT_EQ(outWhole.partialAt(k)->frequency, outParts.partialAt(k)->frequency) << k;
    }
    // The FIFO holds the last N samples, and nothing beyond its N entries is
    // written (the address sanitizer build checks the bound itself).
    for (int i = 0; i < kN - 512; ++i)
        ASSERT_EQ(whole.inputFifo()[i], input[size_t(512 + i)]) << i;
}

TEST(ZeSpectrumAnalyse, OneKilohertzSineReadsTrueFrequencyFromFrameFive)
{
    ZeSpectrumAnalyse a;
    ZeSpectrum out(kN / 2, 0.0, 0.0);
    const std::vector<float> input = sine(512 * 12, 1000.0, 0.5);
    for (int frame = 1; frame <= 12; ++frame) {
        a.analyse(512, kN, 4, kRate, input.data() + 512 * (frame - 1), &out);
        // The first three frames still contain the zeros the FIFO started with. Frame 4 is the
        // first filled with the sine, and frame 5 the first whose previous frame was full as well,
        // so its phase difference is the first to be true.
        if (frame < 5)
            continue;
        int strongest = 0;
        for (int k = 0; k < kN / 2; ++k)
            if (out.partialAt(k)->amplitude > out.partialAt(strongest)->amplitude)
                strongest = k;
        // 1000 / 21.53 is 46.44, so bin 46 is nearest. The Hann window's main lobe reaches two
        // bins to either side, 44.44 to 48.44, which is why bins 45 to 48 all read the sine's
        // frequency.
        EXPECT_EQ(strongest, 46) << "frame " << frame;
        for (int k = 45; k <= 48; ++k)
            EXPECT_NEAR(out.partialAt(k)->frequency, 1000.0f, 1e-3f) << "frame " << frame << " bin " << k;
    }
    // Between bins the peak reads somewhat below the sine's amplitude.
    EXPECT_GT(out.partialAt(46)->amplitude, 0.4f);
    // With the sine 0.44 bin off centre, the Hann window lets about 0.88 of the amplitude through:
    // 0.5 reads as roughly 0.44.
    EXPECT_LT(out.partialAt(46)->amplitude, 0.5f);
}

TEST(ZeSpectrumAnalyse, BinCentreSineReadsItsBinExactly)
{
    const int bin = 100;
    // 100 * 44100 / 2048 is about 2153.3 Hz, a whole number of cycles per frame, so the peak loses
    // nothing between bins.
    const double freq = bin * double(kRate) / kN;
    ZeSpectrumAnalyse a;
    ZeSpectrum out(kN / 2, 0.0, 0.0);
    const std::vector<float> input = sine(512 * 8, freq, 0.25);
    for (int frame = 1; frame <= 8; ++frame) {
        a.analyse(512, kN, 4, kRate, input.data() + 512 * (frame - 1), &out);
        if (frame < 5)
            continue;
        EXPECT_NEAR(out.partialAt(bin)->frequency, freq, 1e-3) << frame;
        EXPECT_NEAR(out.partialAt(bin)->amplitude, 0.25, 1e-5) << frame;
        // The Hann window's neighbours carry half the amplitude at the same frequency.
        EXPECT_NEAR(out.partialAt(bin + 1)->amplitude, 0.125, 1e-5) << frame;
        EXPECT_NEAR(out.partialAt(bin - 1)->frequency, freq, 1e-3) << frame;
    }
}

TEST(ZeSpectrumAnalyse, OversamplingOutOfRangeMeansFour)
{
    const std::vector<float> input = sine(4096, 3000.0);
    ZeSpectrum ref(kN / 2, 0.0, 0.0);
    ZeSpectrumAnalyse r;
    r.analyse(4096, kN, 4, kRate, input.data(), &ref);
    // Below the range, above it and negative: each must give the same frequencies as an
    // oversampling of 4.
    for (int osamp : {0, 100, -3}) {
        ZeSpectrumAnalyse a;
        ZeSpectrum out(kN / 2, 0.0, 0.0);
        a.analyse(4096, kN, osamp, kRate, input.data(), &out);
        for (int k = 0; k < kN / 2; ++k)
            ASSERT_EQ(out.partialAt(k)->frequency, ref.partialAt(k)->frequency) << osamp << " bin " << k;
    }
}

TEST(ZeSpectrumAnalyse, WritesOnlyTheBinsTheFrameHolds)
{
    const std::vector<float> input = sine(2048, 5000.0);
    ZeSpectrumAnalyse a, b;
    // N 2048 yields 1024 bins. One spectrum holds fewer and must not be overrun; the other holds
    // more, and its partials from 1024 up must keep their marks.
    ZeSpectrum small(512, 0.0, 0.0), large(2048, 0.0, 0.0);
    mark(large);
    EXPECT_EQ(a.analyse(2048, kN, 4, kRate, input.data(), &small), 2048);
    EXPECT_EQ(b.analyse(2048, kN, 4, kRate, input.data(), &large), 2048);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(small.partialAt(k)->amplitude, large.partialAt(k)->amplitude) << k;
    EXPECT_NE(large.partialAt(1023)->amplitude, -1.0f);
    for (int k = 1024; k < 2048; ++k)
        ASSERT_EQ(large.partialAt(k)->amplitude, -1.0f) << k;
}

TEST(ZeSpectrumAnalyse, DcKeepsItsSignAndCountsOnce)
{
    // A negative constant: bin 0 is purely real and negative. It sits at
    // phase pi and reads the constant's size, like a sine of that peak.
    std::vector<float> input(4096, -0.3f);
    ZeSpectrumAnalyse a;
    ZeSpectrum out(kN / 2, 0.0, 0.0);
    a.analyse(4096, kN, 4, kRate, input.data(), &out);
    EXPECT_DOUBLE_EQ(a.lastPhase()[0], M_PI);
    // Bin 0 has no mirror bin, so the doubling that gives a sine its peak amplitude would make
    // this 0.6.
    EXPECT_NEAR(out.partialAt(0)->amplitude, 0.3f, 1e-6f);
    EXPECT_NEAR(out.partialAt(0)->frequency, 0.0f, 1e-3f);

    std::fill(input.begin(), input.end(), 0.3f);
    ZeSpectrumAnalyse p;
    p.analyse(4096, kN, 4, kRate, input.data(), &out);
    EXPECT_EQ(p.lastPhase()[0], 0.0);
}

TEST(ZeSpectrumAnalyse, OversamplingChangeAndResetClearHistory)
{
    const std::vector<float> input = sine(2048, 700.0);
    ZeSpectrumAnalyse a;
    ZeSpectrum out(kN / 2, 0.0, 0.0);
    a.analyse(2048, kN, 4, kRate, input.data(), &out);
    // 700 Hz lies at bin 32.5, so bin 32 has a clear phase. Without this check the zeros expected
    // below could be there from the start.
    ASSERT_NE(a.lastPhase()[32], 0.0);

    // No samples are passed, so the cleared state can be seen before new input fills it; the
    // change of oversampling alone must do the clearing.
    a.analyse(0, kN, 8, kRate, input.data(), &out);
    EXPECT_EQ(a.rover(), 0);
    for (int k = 0; k < kN / 2; ++k)
        ASSERT_EQ(a.lastPhase()[k], 0.0) << k;
    for (int i = 0; i < kN; ++i)
        ASSERT_EQ(a.inputFifo()[i], 0.0f) << i;

    // Fills the history again, so that reset() has something to clear.
    a.analyse(2048, kN, 8, kRate, input.data(), &out);
    a.reset();
    EXPECT_EQ(a.rover(), 0);
    for (int k = 0; k < kN / 2; ++k)
        ASSERT_EQ(a.lastPhase()[k], 0.0) << k;

    // A new frame size reallocates for it.
    a.analyse(1024, 1024, 4, kRate, input.data(), &out);
    EXPECT_EQ(a.allocatedSize(), 1024);
    // The hop is now 1024 / 4 = 256; four frames complete and the rover rests at 1024 - 256.
    EXPECT_EQ(a.rover(), 768);
}

TEST(ZeSpectrumAnalyse, SizesItCannotRunConsumeNothing)
{
    const std::vector<float> input = sine(8192, 440.0);
    // 1000 is no power of two, and 16384 is one but too large. 2 / 4 and 32 / 64 would both give a
    // hop of 0 samples, so no frame could ever advance.
    struct Case { int N; int osamp; } cases[] = {
        {1000, 4}, {2, 4}, {0, 4}, {-2048, 4}, {16384, 4}, {32, 64},
    };
    for (const Case &c : cases) {
        ZeSpectrumAnalyse a;
        ZeSpectrum out(kN / 2, 0.0, 0.0);
        mark(out);
        EXPECT_EQ(a.analyse(8192, c.N, c.osamp, kRate, input.data(), &out), 0) << c.N << "/" << c.osamp;
        EXPECT_FALSE(written(out));
        EXPECT_EQ(a.rover(), 0);
    }
    // Given a frame that holds no partials, the call does nothing and answers its count.
    ZeSpectrumAnalyse a;
    ZeSpectrum empty;
    EXPECT_EQ(a.analyse(512, kN, 4, kRate, input.data(), &empty), 0);
    EXPECT_EQ(a.rover(), 0);
    EXPECT_EQ(a.analyse(512, kN, 4, kRate, input.data(), nullptr), 0);
}

TEST(ZeSpectrumAnalyse, NonFiniteSamplesAreTakenAsSilence)
{
    std::vector<float> input = sine(512 * 10, 1500.0, 0.5);
    std::vector<float> zeroed = input;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 3; ++i) {
        // The bad samples, at 1000, 1700 and 2400, arrive in calls 1, 3 and 4, counted from 0. The
        // last leaves the window after call 7, so calls 8 and 9 also show that nothing lingers in
        // the history.
        input[size_t(1000 + 700 * i)] = bad[i];
        zeroed[size_t(1000 + 700 * i)] = 0.0f;
    }
    ZeSpectrumAnalyse a, b;
    ZeSpectrum out(kN / 2, 0.0, 0.0), ref(kN / 2, 0.0, 0.0);
    for (int call = 0; call < 10; ++call) {
        a.analyse(512, kN, 4, kRate, input.data() + 512 * call, &out);
        b.analyse(512, kN, 4, kRate, zeroed.data() + 512 * call, &ref);
        for (int k = 0; k < kN / 2; ++k) {
            ASSERT_TRUE(std::isfinite(out.partialAt(k)->amplitude)) << call << " " << k;
            ASSERT_TRUE(std::isfinite(out.partialAt(k)->frequency)) << call << " " << k;
            // Finite is not enough: the result must equal that of an input with zeros in those
            // places.
            ASSERT_EQ(out.partialAt(k)->amplitude, ref.partialAt(k)->amplitude);
        }
    }
}
