#include <gtest/gtest.h>

#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioFileReader.h"
#include "audio/files/ZeWaveFile.h"
#include "filetest_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using filetest::Planar;

namespace {

class FileReader : public ::testing::Test
{
protected:
    ~FileReader() override
    {
        for (ZeAudioFile *f : files)
            f->release();
    }
    // An open float file whose channel c, frame j holds fn(c, j).
    ZeAudioFile *makeFile(const QString &name, int channels, double rate, int64_t frames,
                          const std::function<float(int, int64_t)> &fn)
    {
        const QString path = folder.path(name);
        ZeAudioFile *w = createAudioFile(path, nullptr);
        w->setChannelCount(channels);
        w->setBitsPerSample(32);
        w->setSampleRate(rate);
        EXPECT_TRUE(w->create());
        Planar data(channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int64_t j = 0; j < frames; ++j)
                data.data[size_t(c)][size_t(j)] = fn(c, j);
        EXPECT_TRUE(w->writeFrames(data.p(), 0, frames));
        EXPECT_TRUE(w->finishAndClose());
        w->release();
        ZeAudioFile *r = createAudioFile(path, nullptr);
        EXPECT_TRUE(r->openRead());
        files.push_back(r);
        return r;
    }
    static float ramp(int c, int64_t j) { return float(((j * 13 + c * 5) % 97) - 48) / 64.0f; }

    filetest::Folder folder;
    std::vector<ZeAudioFile *> files;
};

} // namespace

TEST_F(FileReader, SplitCallsGiveTheSamplesOfOneCall)
{
    // Source rates against 48 kHz: ratios 0.5, 0.919, 1.088 and 2.18.
    const double rates[] = {24000.0, 44112.0, 52224.0, 104640.0};
    const int64_t frames = 30000;
    const int64_t total = 9000;
    const int sizes[] = {1, 7, 64, 255, 512, 2047, 2048, 2049, 3001};
    for (double rate : rates) {
        ZeAudioFile *file = makeFile(QString("r%1.wav").arg(rate), 2, rate, frames, ramp);
        Planar whole(2, total);
        ZeAudioFileReader one;
        ASSERT_TRUE(one.readFrames(file, 48000.0, whole.p(), 0, total));
        EXPECT_NEAR(one.ratio(), rate / 48000.0, 1e-12);

        // The stream starts on its source frame: no leading zero.
        EXPECT_EQ(whole.data[0][0], ramp(0, 0));
        // Every output lies on the continuous position ratio * k.
        for (int64_t k = 0; k < total; k += 37) {
            const double p = one.ratio() * double(k);
            const int64_t i = int64_t(std::floor(p));
            const double f = p - double(i);
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(whole.data[size_t(c)][size_t(k)], (1 - f) * ramp(c, i) + f * ramp(c, i + 1), 1e-6)
                    << rate << " " << k;
        }

        ZeAudioFileReader split;
        Planar parts(2, total);
        int64_t at = 0;
        for (int n = 0; at < total; ++n) {
            const int64_t len = std::min<int64_t>(sizes[n % 9], total - at);
            float *ptrs[2] = {parts.data[0].data() + at, parts.data[1].data() + at};
            ASSERT_TRUE(split.readFrames(file, 48000.0, ptrs, at, len));
            at += len;
        }
        for (int c = 0; c < 2; ++c)
            for (int64_t k = 0; k < total; ++k)
                ASSERT_EQ(parts.data[size_t(c)][size_t(k)], whole.data[size_t(c)][size_t(k)])
                    << rate << " c" << c << " k" << k;
    }
}

TEST_F(FileReader, SineStaysWithinTheLinearInterpolationBound)
{
    // 1 kHz at 44.1 kHz read at 48 kHz, in blocks of 512.
    const double w = 2 * M_PI * 1000.0 / 44100.0;
    ZeAudioFile *file = makeFile("sine.wav", 1, 44100.0, 44100,
                                 [w](int, int64_t j) { return float(0.5 * std::sin(w * double(j))); });
    ZeAudioFileReader reader;
    const int64_t total = 40 * 512;
    std::vector<float> out(static_cast<size_t>(total));
    for (int64_t at = 0; at < total; at += 512) {
        float *p = out.data() + at;
        ASSERT_TRUE(reader.readFrames(file, 48000.0, &p, at, 512));
    }
    // Linear interpolation of a sine errs by at most A * w^2 / 8.
    const double bound = 0.5 * w * w / 8 + 1e-6;
    double worst = 0.0;
    for (int64_t k = 0; k < total; ++k) {
        const double ref = 0.5 * std::sin(2 * M_PI * 1000.0 * double(k) / 48000.0);
        worst = std::max(worst, std::fabs(out[size_t(k)] - ref));
    }
    EXPECT_LE(worst, bound);
    EXPECT_GT(worst, 0.0);
}

TEST_F(FileReader, RestartAndEndRules)
{
    ZeAudioFile *file = makeFile("ramp.wav", 1, 24000.0, 1000, ramp);
    ZeAudioFileReader reader;
    std::vector<float> out(600);
    float *p = out.data();
    ASSERT_TRUE(reader.readFrames(file, 48000.0, &p, 0, 100));
    // A start that does not continue the last call restarts at round(ratio * start).
    ASSERT_TRUE(reader.readFrames(file, 48000.0, &p, 301, 10));
    EXPECT_EQ(reader.nextSourceFrame(), 150); // 150.5 + 0.4999999, truncated
    EXPECT_EQ(out[0], ramp(0, 150));
    EXPECT_FLOAT_EQ(out[1], 0.5f * (ramp(0, 150) + ramp(0, 151)));
    EXPECT_FLOAT_EQ(out[2], ramp(0, 151));
    // Another rate restarts too, though the start continues the last call:
    // 311 * 24000 / 44100 = 169.25 rounds to frame 169, and the next output
    // lies 0.544 frames on.
    ASSERT_TRUE(reader.readFrames(file, 44100.0, &p, 311, 2));
    EXPECT_EQ(reader.nextSourceFrame(), 169);
    EXPECT_EQ(out[0], ramp(0, 169));
    EXPECT_NEAR(out[1], ramp(0, 169) + (24000.0 / 44100.0) * (ramp(0, 170) - ramp(0, 169)), 1e-6);

    // Ratio 0.5: 1000 source frames last 1999 outputs, the last one holds.
    ASSERT_TRUE(reader.readFrames(file, 48000.0, &p, 1996, 4));
    std::fill(out.begin(), out.end(), 7.0f);
    EXPECT_TRUE(reader.readFrames(file, 48000.0, &p, 1997, 5)) << "three missing outputs are tolerated";
    EXPECT_EQ(out[2], ramp(0, 999));
    EXPECT_EQ(out[3], ramp(0, 999)); // position 999.5 holds the last frame
    EXPECT_EQ(out[4], 0.0f);
    std::fill(out.begin(), out.end(), 7.0f);
    EXPECT_FALSE(reader.readFrames(file, 48000.0, &p, 1990, 20));
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f);
}

TEST_F(FileReader, EqualRatesReadStraightAndZeroFillTheEnd)
{
    ZeAudioFile *file = makeFile("eq.wav", 2, 48000.0, 1000, ramp);
    ZeAudioFileReader reader;
    Planar out(2, 100, 5.0f);
    EXPECT_TRUE(reader.readFrames(file, 48000.0, out.p(), 960, 100));
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(out.data[size_t(c)][size_t(i)], ramp(c, 960 + i));
        for (int i = 40; i < 100; ++i)
            EXPECT_EQ(out.data[size_t(c)][size_t(i)], 0.0f);
    }
    Planar beyond(2, 10, 5.0f);
    EXPECT_FALSE(reader.readFrames(file, 48000.0, beyond.p(), 1000, 10));
    EXPECT_EQ(beyond.data[1][9], 0.0f);
    EXPECT_FALSE(reader.readFrames(nullptr, 48000.0, beyond.p(), 0, 10));
}

TEST_F(FileReader, StartNearTheLargestFrameGivesSilenceWithoutOverflow)
{
    ZeAudioFile *file = makeFile("far.wav", 2, 24000.0, 1000, ramp);
    const int64_t largest = std::numeric_limits<int64_t>::max();
    const struct
    {
        double rate;
        int64_t start;
    } cases[] = {{24000.0, largest - 3}, {24000.0, largest}, {48000.0, largest - 3}, {12000.0, largest - 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        ZeAudioFileReader reader;
        Planar out(2, 8, 5.0f);
        EXPECT_FALSE(reader.readFrames(file, c.rate, out.p(), c.start, 8));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(out.data[size_t(ch)][size_t(i)], 0.0f);
        // The reader still plays the file from its start afterwards.
        EXPECT_TRUE(reader.readFrames(file, c.rate, out.p(), 4, 8));
        if (c.rate == 24000.0)
            EXPECT_EQ(out.data[1][7], ramp(1, 11));
        else
            EXPECT_NE(out.data[0][5], 0.0f);
    }
}

namespace {
// A wave file that counts the reads made of it.
class CountedWaveFile : public ZeWaveFile
{
public:
    using ZeWaveFile::ZeWaveFile;
    bool readFrames(float **channels, int64_t start, int64_t count, ZeProgressHandler *handler = nullptr) override
    {
        ++reads;
        return ZeWaveFile::readFrames(channels, start, count, handler);
    }
    int reads = 0;
};
} // namespace

TEST_F(FileReader, ALoopReadsEachChunkOncePerPass)
{
    // 5000 frames at 8 kHz span three chunks; at 48 kHz six outputs lie
    // between the last frame and frame 0. Those used to read the chunk at
    // the end and the one at frame 0 again for each output.
    const int64_t frames = 5000;
    const QString path = makeFile("counted.wav", 2, 8000.0, frames, ramp)->fileName();
    auto *file = new CountedWaveFile(path, nullptr);
    ASSERT_TRUE(file->openRead());
    files.push_back(file);
    Planar out(2, 512);

    // Played on in blocks: a pass reads the two chunks after frame 0, and
    // at the wrap the chunk at frame 0 again, nothing more.
    ZeAudioFileReader reader;
    int64_t at = 0;
    std::vector<int> readsAtWrap;
    for (int block = 0; block < 1000 && readsAtWrap.size() < 5; ++block) {
        int64_t next = 0;
        ASSERT_TRUE(reader.readLooped(file, 48000.0, out.p(), at, 512, next));
        if (next < at)
            readsAtWrap.push_back(file->reads);
        at = next;
    }
    ASSERT_EQ(readsAtWrap.size(), 5u);
    for (size_t k = 1; k < readsAtWrap.size(); ++k)
        EXPECT_EQ(readsAtWrap[k] - readsAtWrap[k - 1], 3) << "pass " << k;

    // A stream that starts on the last frame reads it and the chunk at
    // frame 0, once each, and goes from the one to the other in a straight line.
    ZeAudioFileReader late;
    file->reads = 0;
    int64_t next = 0;
    ASSERT_TRUE(late.readLooped(file, 48000.0, out.p(), 29996, 512, next));
    EXPECT_EQ(file->reads, 2);
    for (int k = 0; k <= 6; ++k)
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(out.data[size_t(c)][size_t(k)], (1 - k / 6.0) * ramp(c, frames - 1) + k / 6.0 * ramp(c, 0), 1e-6)
                << k;
}

namespace {
struct Region : IZeAudioRegion {
    ZeMediaFile *file = nullptr;
    double start = 0, end = 1, len = 1, offset = 0, fadeIn = 0, fadeOut = 0;
    int kind() const override { return AudioKind; }
    ZeMediaFile *media() const override { return file; }
    double startTime() const override { return start; }
    double endTime() const override { return end; }
    double length() const override { return len; }
    double fileOffset() const override { return offset; }
    double fadeInLength() const override { return fadeIn; }
    double fadeOutLength() const override { return fadeOut; }
};
} // namespace

TEST_F(FileReader, RegionFadesMixAndChannelCopies)
{
    // A constant file of 1000 frames at 1000 Hz: the fades show as ramps.
    ZeAudioFile *file = makeFile("one.wav", 1, 1000.0, 1000, [](int, int64_t) { return 1.0f; });
    Region region;
    region.file = file;
    region.fadeIn = 0.1;  // 100 frames
    region.fadeOut = 0.2; // 200 frames from frame 800
    ZeAudioFileReader reader;

    // Direct, whole region: rising and falling ramps; channel 1 copies 0.
    Planar out(2, 1000);
    ASSERT_EQ(reader.renderRegion(&region, 0, 1000, out.p(), 2, 0, 1000.0, false, 1.0f), 1000);
    EXPECT_FLOAT_EQ(out.data[0][0], 0.0f);
    EXPECT_FLOAT_EQ(out.data[0][50], 0.5f);
    EXPECT_FLOAT_EQ(out.data[0][100], 1.0f);
    EXPECT_FLOAT_EQ(out.data[0][799], 1.0f);
    EXPECT_FLOAT_EQ(out.data[0][900], 0.5f);
    EXPECT_EQ(out.data[1], out.data[0]);

    // A window inside the fades continues their ramps, mixed with gain.
    Planar mixed(2, 20, 1.0f);
    ASSERT_EQ(reader.renderRegion(&region, 890, 910, mixed.p(), 2, 0, 1000.0, true, 0.5f), 20);
    EXPECT_FLOAT_EQ(mixed.data[0][10], 1.0f + 0.5f * 0.5f);
    Planar win(1, 10);
    ASSERT_EQ(reader.renderRegion(&region, 40, 50, win.p(), 1, 0, 1000.0, false, 1.0f), 10);
    EXPECT_FLOAT_EQ(win.data[0][0], 0.4f);

    // Outside the window, another kind, or too few outputs: nothing.
    EXPECT_EQ(reader.renderRegion(&region, 2000, 2100, out.p(), 2, 0, 1000.0, false, 1.0f), 0);
    EXPECT_EQ(reader.renderRegion(&region, 0, 10, out.p(), 0, 0, 1000.0, false, 1.0f), 0);
    region.file = nullptr;
    EXPECT_EQ(reader.renderRegion(&region, 0, 10, out.p(), 2, 0, 1000.0, false, 1.0f), 0);
}

TEST_F(FileReader, RegionTimesNoFrameNumberCanHoldGiveNothing)
{
    ZeAudioFile *file = makeFile("hostile.wav", 1, 1000.0, 1000, [](int, int64_t) { return 1.0f; });
    ZeAudioFileReader reader;
    Planar out(1, 100);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        double start, end, offset, fadeIn, fadeOut;
        int64_t from, to;
        int64_t expected;
    } cases[] = {
        {nan, 1, 0, 0, 0, 0, 100, 0},
        {0, inf, 0, 0, 0, 0, 100, 0},
        {0, 1, 1e300, 0, 0, 0, 100, 0},
        {0, 1, -1e300, 0, 0, 0, 100, 0},
        {0, 1, 0, nan, inf, 0, 100, 100}, // unusable fades are skipped
        {-1e18, 1, 0, 0, 0, big - 100, big, 0},
        {0, 1, 0, 0, 0, -big, big, 0},     // window too long to measure
        {0, 1, 0, 0, 0, 100, 50, 0},       // window backwards
    };
    for (const Case &c : cases) {
        Region region;
        region.file = file;
        region.start = c.start;
        region.end = c.end;
        region.offset = c.offset;
        region.fadeIn = c.fadeIn;
        region.fadeOut = c.fadeOut;
        EXPECT_EQ(reader.renderRegion(&region, c.from, c.to, out.p(), 1, 0, 1000.0, false, 1.0f), c.expected)
            << c.start << " " << c.offset << " " << c.from;
    }
}
