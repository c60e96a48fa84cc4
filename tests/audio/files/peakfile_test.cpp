/*
 * Checks the peak overview kept beside an audio file: how it is built, how views are answered from
 * it or from the samples, and when it is refused or rebuilt. Typically a test writes a wave file,
 * asks a new file object for its image, which starts a build if no usable overview exists, waits
 * for the end and then examines the bytes on disk. The end of a build is announced through the
 * event loop, so waiting has to process events. Other tests run the builder thread directly or
 * call the header functions on crafted bytes.
 */
#include <gtest/gtest.h>

#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioImage.h"
#include "audio/files/ZeAudioImageFile.h"
#include "audio/files/ZeWaveFile.h"
#include "core/ZeUtilities.h"
#include "filetest_support.h"
#include "support/file_size_limit.h"
#include "support/planted_links.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

using filetest::Bytes;
using filetest::Folder;
using filetest::Planar;

namespace {

class PeakFile : public ::testing::Test
{
protected:
    // Without the factory an audio file has nothing to make its image with. It is static state of
    // ZeAudioFile, hence the reset after each test, which keeps it from reaching other tests in
    // the same process.
    void SetUp() override { ZeAudioImage::registerFactory(); }
    void TearDown() override { ZeAudioFile::setImageFactory(nullptr, nullptr); }

    // Writes, closes and releases the file, so a test starts from what is on disk. At the default
    // 32 bits samples are stored as floats, which lets peaks be compared exactly with ones
    // computed from the source data.
    QString writeWave(const QString &name, Planar &data, int64_t frames, int bits = 32)
    {
        const QString path = folder.path(name);
        ZeAudioFile *w = createAudioFile(path, nullptr);
        w->setChannelCount(int(data.ptrs.size()));
        w->setBitsPerSample(bits);
        w->setSampleRate(48000.0);
        EXPECT_TRUE(w->create());
        EXPECT_TRUE(w->writeFrames(data.p(), 0, frames));
        EXPECT_TRUE(w->finishAndClose());
        w->release();
        return path;
    }

    // Null when the file has no image, and also when its image is of another kind.
    static ZeAudioImage *imageOf(ZeAudioFile *file) { return dynamic_cast<ZeAudioImage *>(file->mediaImage()); }

    // Needs a build that is under way or whose notice is still queued. For an image that had
    // nothing to build it waits a second for a notice and then returns false.
    static bool waitBuilt(ZeAudioImage *image)
    {
        QSignalSpy spy(image, &ZeMediaImage::imageChanged);
        QElapsedTimer t;
        t.start();
        while (image->isBuilding() && t.elapsed() < 10000)
            spy.wait(100);
        // Let the queued end-of-build notice arrive.
        if (spy.isEmpty())
            spy.wait(1000);
        return !image->isBuilding() && !spy.isEmpty();
    }

    // Hidden files are listed too, so a temporary file with a dot name that a build left behind
    // would show up.
    QStringList entries() const { return QDir(folder.path("")).entryList(QDir::Files | QDir::Hidden); }

    Folder folder;
};

// Two channels of 1000 frames: three full blocks and one of 232.
struct Stereo1000
{
    Planar data{2, 1000};
    Stereo1000()
    {
        for (int j = 0; j < 1000; ++j) {
            // The last 232 frames run from 0.25 to about 0.68 and do not go below zero, which
            // gives the last block a negative peak of 0.
            data.data[0][size_t(j)] = j < 768 ? float(0.9 * std::sin(j * 0.05)) : float(0.25 + 0.5 * (j % 7) / 7.0);
            // Stays within -0.25 to 0.25, so the two full-scale samples set below are the peaks of
            // their blocks.
            data.data[1][size_t(j)] = float(((j * 37) % 201 - 100) / 400.0);
        }
        data.data[1][10] = 1.0f;   // full scale: 256 limited to 255
        // Frame 300 lies in the second block, frames 256 to 511.
        data.data[1][300] = -1.0f;
    }
    // Peak bytes of frames [from, to) of a channel at a scale, found
    // directly from the samples.
    int peak(int c, int from, int to, double scale, bool positive) const
    {
        // Starting from 0 means a range without samples of the wanted sign gives 0, not a peak of
        // the other sign.
        double m = 0.0;
        for (int j = from; j < to; ++j) {
            const double s = data.data[size_t(c)][size_t(j)];
            m = positive ? std::max(m, s) : std::max(m, -s);
        }
        // Rounded down, then limited to what a byte holds: 0.25 at scale 256 gives 64, and 1.0
        // gives 256, which becomes 255.
        return std::min(255, int(std::floor(m * scale)));
    }
};

uint32_t be32(const QByteArray &b, int at)
{
    // Each byte goes through uint8_t first: where char is signed, a byte from 0x80 up would
    // otherwise extend its sign over the higher bytes. The four bytes from at must exist.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8
           | uint32_t(uint8_t(b[at + 3]));
}

TEST_F(PeakFile, BuildsHeaderAndBodyAndAnswersViews)
{
    Stereo1000 s;
    const QString path = writeWave("stereo.wav", s.data, 1000);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    ZeAudioImage *image = imageOf(file);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(waitBuilt(image));

    const QByteArray peak = Folder::read(folder.path("stereo.peak"));
    // 64 header bytes plus 4 blocks of 2 channels with 2 bytes each. The last 232 frames get an
    // entry of their own.
    ASSERT_EQ(peak.size(), 80) << "header and 4 entries of 2 channels";
    EXPECT_EQ(peak.left(4), QByteArray("PIFF"));
    const uint32_t words[6] = {100, 64, 2, 1000, 256, 0xFFFFFFFFu};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(be32(peak, 4 + 4 * i), words[i]) << "word " << i + 1;
    // The magic and six words take 4 + 24 = 28 bytes; the remaining 36 fill the header up to 64
    // with zeros.
    EXPECT_EQ(peak.mid(28, 36), QByteArray(36, '\0'));
    for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 2; ++c) {
            const int from = b * 256, to = std::min(1000, from + 256);
            // Entries follow each other block by block, inside them the channels, and for each
            // channel the positive peak before the negative one. Block 1 of channel 1 is at bytes
            // 70 and 71.
            const int at = 64 + (b * 2 + c) * 2;
            EXPECT_EQ(uint8_t(peak[at]), s.peak(c, from, to, 256.0, true)) << "block " << b << " channel " << c;
            EXPECT_EQ(uint8_t(peak[at + 1]), s.peak(c, from, to, 256.0, false)) << "block " << b << " channel " << c;
        }
    EXPECT_EQ(uint8_t(peak[64 + 2]), 255) << "1.0 gives 255 in the file";
    EXPECT_EQ(uint8_t(peak[64 + 7]), 255) << "-1.0 in block 1";
    EXPECT_EQ(uint8_t(peak[64 + 12 + 1]), 0) << "an all-positive block has no negative peak";
    ASSERT_TRUE(image->imageFile()->isValid());

    // Each channel has its own output buffer with two bytes per pixel, so the 10 pixels of the
    // largest view below use 20 bytes. The fill value makes bytes that were not written stand out.
    std::vector<uint8_t> left(40, 0xEE), right(40, 0xEE);
    uint8_t *out[2] = {left.data(), right.data()};

    // 256 and 512 frames per pixel come from the file.
    ASSERT_TRUE(image->peaks(0.0, 48000.0 / 256.0, 4, out));
    // The second argument of peaks is pixels per second: 48000 / 256 puts 256 frames on a pixel,
    // exactly one entry. An entry is 4 bytes long, and its fourth byte is the right channel's
    // negative peak.
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(left[2 * p], uint8_t(peak[64 + p * 4])) << p;
        EXPECT_EQ(right[2 * p + 1], uint8_t(peak[64 + p * 4 + 3])) << p;
    }
    ASSERT_TRUE(image->peaks(0.0, 48000.0 / 512.0, 2, out));
    // Each pixel now covers two entries and takes the larger byte. Pixel 0 joins the entries at 64
    // and 68; right[3], the negative peak of pixel 1, joins entries 2 and 3, bytes 75 and 79.
    EXPECT_EQ(left[0], std::max(uint8_t(peak[64]), uint8_t(peak[68])));
    EXPECT_EQ(right[3], std::max(uint8_t(peak[64 + 11]), uint8_t(peak[64 + 15])));
    // Past the first entries: from entry 2 on.
    ASSERT_TRUE(image->peaks(512.0 / 48000.0, 48000.0 / 256.0, 3, out));
    EXPECT_EQ(left[0], uint8_t(peak[64 + 8]));
    EXPECT_EQ(left[2], uint8_t(peak[64 + 12]));
    EXPECT_EQ(left[4], 0) << "no entry left: silence";
    // 768 / 256 is entry 3, and 1000 frames hold only 3 full blocks. A view may run into the short
    // last entry, as the one above did, but may not start there.
    EXPECT_FALSE(image->peaks(768.0 / 48000.0, 48000.0 / 256.0, 1, out)) << "first entry past the full blocks";

    // 100 frames per pixel come from the samples, scaled by 255.
    ASSERT_TRUE(image->peaks(0.0, 480.0, 10, out));
    // 48000 / 480 is 100 frames per pixel, finer than an entry. The scale makes a visible
    // difference: 0.25 gives 63 here but 64 in the file.
    for (int p = 0; p < 10; ++p) {
        EXPECT_EQ(left[2 * p], s.peak(0, p * 100, p * 100 + 100, 255.0, true)) << p;
        EXPECT_EQ(left[2 * p + 1], s.peak(0, p * 100, p * 100 + 100, 255.0, false)) << p;
        EXPECT_EQ(right[2 * p], s.peak(1, p * 100, p * 100 + 100, 255.0, true)) << p;
        EXPECT_EQ(right[2 * p + 1], s.peak(1, p * 100, p * 100 + 100, 255.0, false)) << p;
    }
    EXPECT_EQ(right[0], 255) << "1.0 gives 255 from the samples too";

    // Views that make no sense are refused.
    EXPECT_FALSE(image->peaks(std::nan(""), 480.0, 10, out));
    EXPECT_FALSE(image->peaks(0.0, 0.0, 10, out));
    EXPECT_FALSE(image->peaks(0.0, -1.0, 10, out));
    EXPECT_FALSE(image->peaks(0.0, 480.0, 0, out));
    EXPECT_FALSE(image->peaks(0.0, 480.0, 10, nullptr));
    // A start time this large has no frame number that fits an integer, so it has to be refused
    // before any conversion.
    EXPECT_FALSE(image->peaks(1e300, 48000.0 / 256.0, 10, out));
    file->release();
}

TEST_F(PeakFile, ImageIsMadeOnFirstRequestForValidFilesOnly)
{
    Stereo1000 s;
    const QString path = writeWave("song.wav", s.data, 1000);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    ZeMediaImage *image = file->mediaImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(file->mediaImage(), image) << "made once";
    EXPECT_EQ(file->requestMediaImage(), image);
    EXPECT_EQ(image->mediaObject(), file);
    EXPECT_EQ(image->requestMediaImage(), image);
    ZeAudioImage *audio = dynamic_cast<ZeAudioImage *>(image);
    ASSERT_NE(audio, nullptr);
    // The overview lies beside the audio file, with the suffix replaced.
    EXPECT_EQ(audio->imageFile()->fileName(), folder.path("song.peak"));
    EXPECT_EQ(audio->imageFile()->audioFile(), file);
    ASSERT_TRUE(waitBuilt(audio));
    file->release();

    // A second file object finds the overview and builds nothing.
    file = createAudioFile(path, nullptr);
    audio = imageOf(file);
    ASSERT_NE(audio, nullptr);
    // Checked without waitBuilt, since no build means no notice to wait for.
    EXPECT_FALSE(audio->isBuilding());
    EXPECT_TRUE(audio->imageFile()->isValid());
    file->release();

    // No image for a file that is not audio, and nothing written beside it.
    const QString broken = folder.write("broken.wav", "RIFF....WAVEjunk");
    file = createAudioFile(broken, nullptr);
    EXPECT_EQ(file->mediaImage(), nullptr);
    file->release();
    EXPECT_FALSE(QFile::exists(folder.path("broken.peak")));

    // The suffix is cut from the name, never from a folder.
    ASSERT_TRUE(QDir().mkpath(folder.path("take.1")));
    ASSERT_TRUE(QFile::copy(path, folder.path("take.1/raw")));
    // The name has no suffix to tell the type by, so the class is named directly. Cutting at the
    // last dot of the whole path would give take.peak, outside the folder.
    file = new ZeWaveFile(folder.path("take.1/raw"), nullptr);
    audio = imageOf(file);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->imageFile()->fileName(), folder.path("take.1/raw.peak"));
    file->release();
}

TEST_F(PeakFile, StoppedBuildLeavesNoHalfFile)
{
    // 30 s: the builder pauses after every 16384 frames, so it runs well
    // beyond the moment it is deleted.
    const int64_t frames = 48000 * 30;
    // 1440000 frames are 88 chunks of at most 16384, each followed by a pause.
    Planar data(1, frames, 0.5f);
    const QString path = writeWave("long.wav", data, frames, 16);

    ZeAudioFile *file = createAudioFile(path, nullptr);
    ZeAudioImage *image = imageOf(file);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isBuilding());
    file->release(); // deletes the image, which stops and waits for its builder
    // Listed right after the release with no waiting: by then the builder must be gone along with
    // whatever it had written.
    EXPECT_EQ(entries(), QStringList{"long.wav"});

    // An overview already there is replaced only by a complete one.
    const QString old = folder.write("long.peak", "old overview");
    // The old text is no valid header, so this object starts a build too.
    file = createAudioFile(path, nullptr);
    image = imageOf(file);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isBuilding());
    EXPECT_FALSE(image->imageFile()->isValid()) << "not read while it is built";
    file->release();
    EXPECT_EQ(Folder::read(old), QByteArray("old overview"));
    EXPECT_EQ(entries(), (QStringList{"long.peak", "long.wav"}));
}

TEST_F(PeakFile, ALinkAtTheOverviewsPathIsLeftAlone)
{
    // The overview is a cache of ours beside the user's audio: a link in its
    // place is never followed, and there is then no overview.
    Stereo1000 s;
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        // A new name for each kind of link, so no round meets the files of an earlier one.
        const QString name = QString("song%1").arg(++row);
        const QString path = writeWave(name + ".wav", s.data, 1000);
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, folder.path(name + ".peak"), folder.path(QString("outside%1").arg(row)));
        SCOPED_TRACE(link.name());
        {
            // Watches the link's target while the image exists. Its scope closes before the link
            // itself is examined below.
            ulmitest::FifoWatch watch(link.target);
            ZeAudioFile *file = createAudioFile(path, nullptr);
            ZeAudioImage *image = imageOf(file);
            ASSERT_NE(image, nullptr);
            QElapsedTimer t;
            t.start();
            // waitBuilt would also demand a change notice; here it is enough that building comes
            // to an end.
            while (image->isBuilding() && t.elapsed() < 10000)
                QThread::msleep(10);
            EXPECT_FALSE(image->isBuilding());
            EXPECT_FALSE(image->imageFile()->isValid());
            // Asking again explicitly must be refused as well, not just the start made with the
            // image.
            EXPECT_FALSE(image->imageFile()->startBuilding());
            QString why;
            // Called directly to get the reason in its own words, which the overview's error text
            // then has to match.
            EXPECT_FALSE(checkWriteTarget(link.path, ZeLinks::Refuse, nullptr, &why));
            EXPECT_EQ(image->imageFile()->errorString().toStdString(), why.toStdString())
                << "a refused build says that a link is there";
            file->release();
            EXPECT_FALSE(watch.fired()) << "the overview waited on the FIFO";
        }
        EXPECT_TRUE(ulmitest::leftAlone(link));
    }
}

// A source whose reads fail after the first chunk, as a failing disk would.
class FailingWave : public ZeWaveFile
{
public:
    using ZeWaveFile::ZeWaveFile;
    bool readFrames(float **channels, int64_t start, int64_t count, ZeProgressHandler *handler) override
    {
        // The first read goes through, and from the second on they all fail. The count belongs to
        // the object, so each build needs a new one.
        if (++m_reads > 1)
            return false;
        return ZeWaveFile::readFrames(channels, start, count, handler);
    }

private:
    int m_reads = 0;
};

TEST_F(PeakFile, FailedBuildRemovesItsFileAndKeepsTheOldOne)
{
    // 40000 = 16384 + 16384 + 7232. The failing source therefore stops the build at the second
    // chunk, after part of the data was processed.
    const int64_t frames = 40000; // three chunks
    Planar data(2, frames, 0.25f);
    const QString path = writeWave("fail.wav", data, frames, 16);
    const QString peakPath = folder.path("fail.peak");

    // Runs one build to its end without image or event loop. The source must be open before the
    // thread gets it, and the result is asked for only after wait, when the thread can no longer
    // change it.
    auto build = [&](ZeAudioFile *source) {
        EXPECT_TRUE(source->openRead());
        ZeAudioImageFileThread builder(peakPath, source);
        builder.start();
        builder.wait();
        return builder.succeeded();
    };
    EXPECT_FALSE(build(new FailingWave(path, nullptr)));
    EXPECT_EQ(entries(), QStringList{"fail.wav"}) << "nothing half written is left";

    ASSERT_TRUE(build(new ZeWaveFile(path, nullptr)));
    const QByteArray good = Folder::read(peakPath);
    // Frames rounded up to whole blocks: (40000 + 255) / 256 = 157 entries of 4 bytes, with the
    // header 692 bytes.
    EXPECT_EQ(good.size(), 64 + 2 * 2 * ((frames + 255) / 256));
    EXPECT_FALSE(build(new FailingWave(path, nullptr)));
    EXPECT_EQ(Folder::read(peakPath), good) << "a failed rebuild keeps the complete overview";
    {
        // Room for the overview's beginning only: its end, still buffered
        // when the build is done, cannot go.
        FileSizeLimit limit(good.size() / 2);
        // The limit is 346 bytes, half of 692. If it could not be set, the build below would
        // succeed and prove nothing.
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(build(new ZeWaveFile(path, nullptr)));
    }
    EXPECT_EQ(Folder::read(peakPath), good) << "a cut-short overview never replaces the complete one";
    EXPECT_EQ(entries(), (QStringList{"fail.peak", "fail.wav"}));

    // Deleted at once, even before its thread got going: no file, no wait.
    QFile::remove(peakPath);
    // Repeated because the moment at which delete meets the new thread differs from run to run.
    for (int i = 0; i < 20; ++i) {
        ZeAudioFile *source = new ZeWaveFile(path, nullptr);
        ASSERT_TRUE(source->openRead());
        auto *builder = new ZeAudioImageFileThread(peakPath, source);
        builder->start();
        // Destroying a QThread that still runs ends the program, so the builder's destructor has
        // to stop its thread and wait for it first.
        delete builder;
    }
    EXPECT_EQ(entries(), QStringList{"fail.wav"});
}

// The header in the machine's own byte order, where tests can set fields as plain numbers.
// fileBytes turns it into the form on disk.
ZePeakHeader hostHeader(int32_t channels, uint32_t frames)
{
    return defaultPeakHeader(channels, frames);
}

// Works on a copy, so the caller's header keeps its byte order.
QByteArray fileBytes(ZePeakHeader h)
{
    swapPeakHeader(h);
    return QByteArray(reinterpret_cast<const char *>(&h), sizeof h);
}

TEST_F(PeakFile, HeaderCheckRefusesForeignAndShortFiles)
{
    const QByteArray good = fileBytes(hostHeader(2, 4000));
    // A header that is right except for the one field the given function changes, so a refusal can
    // be traced to that field.
    auto with = [](void (*change)(ZePeakHeader &)) {
        ZePeakHeader h = hostHeader(2, 4000);
        change(h);
        return fileBytes(h);
    };
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool valid;
    };
    // The little-endian row has the full 64 bytes, 4 + 20 + 40, so its length is not what refuses
    // it: read big-endian, its 100 becomes 0x64000000. Extra bytes after a header do not matter
    // here, as the body's length is a separate question.
    const Case cases[] = {
        {"empty", QByteArray(), false},
        {"ten bytes", good.left(10), false},
        {"63 bytes", good.left(63), false},
        {"exactly the header", good, true},
        {"header and more", good + QByteArray(1000, '\x7f'), true},
        {"other magic", QByteArray("PIFX") + good.mid(4), false},
        {"little-endian words", QByteArray("PIFF") + Bytes().u32(100).u32(64).u32(2).u32(4000).u32(256).data
                                    + QByteArray(40, '\xff'), false},
        {"version 99", with([](ZePeakHeader &h) { h.version = 99; }), false},
        {"header size 63", with([](ZePeakHeader &h) { h.headerSize = 63; }), false},
        {"no channels", with([](ZePeakHeader &h) { h.channels = 0; }), false},
        {"negative channels", with([](ZePeakHeader &h) { h.channels = -2; }), false},
        {"no frames", with([](ZePeakHeader &h) { h.frames = 0; }), false},
        {"512 frames per peak", with([](ZePeakHeader &h) { h.framesPerPeak = 512; }), false},
        {"reserved 5000 of 4000 frames", with([](ZePeakHeader &h) { h.reserved = 5000; }), false},
        {"reserved 3999 of 4000 frames", with([](ZePeakHeader &h) { h.reserved = 3999; }), true},
    };
    for (const Case &c : cases) {
        const QString path = folder.write("case.peak", c.bytes);
        // One channel and one frame serve as a mark: a 1 still there afterwards shows that nothing
        // was copied into the record.
        ZePeakHeader h = hostHeader(1, 1);
        EXPECT_EQ(readPeakHeader(path, h), c.valid) << c.what;
        if (c.valid)
            EXPECT_EQ(h.frames, 4000u) << c.what;
        else
            EXPECT_EQ(h.frames, 1u) << c.what << ": a refused header leaves the record alone";
    }
    ZePeakHeader untouched = hostHeader(1, 1);
    EXPECT_FALSE(readPeakHeader(folder.path("missing.peak"), untouched));

    // An empty file's header passes only where empty is allowed.
    ZePeakHeader empty = hostHeader(2, 0);
    // checkPeakHeader takes the header in file order, unlike peakFileLength below, which gets it
    // in host order.
    swapPeakHeader(empty);
    EXPECT_FALSE(checkPeakHeader(empty, false));
    EXPECT_TRUE(checkPeakHeader(empty, true));

    // The least length is found in 64 bits for any header.
    EXPECT_EQ(peakFileLength(hostHeader(2, 1000)), 79);
    // Two bytes per 256 frames make one per 128, rounded down. For 2 channels of 1000 frames that
    // is 15, hence the 79 above, one less than the 80 bytes a build writes.
    EXPECT_EQ(peakFileLength(hostHeader(16, 0xFFFFFFFFu)), 64 + int64_t(16) * 0xFFFFFFFFll / 128);
    // The product before the division comes close to 2^64, more than a signed 64-bit integer
    // holds, so the expected value is worked out in 128 bits. The result itself is near 2^56 and
    // fits.
    const unsigned __int128 most = (unsigned __int128)0x7FFFFFFF * 0xFFFFFFFFu * 2 / 256 + 64;
    EXPECT_EQ(peakFileLength(hostHeader(0x7FFFFFFF, 0xFFFFFFFFu)), int64_t(most));
    // A negative channel count adds no body, rather than making the length smaller than the
    // header.
    EXPECT_EQ(peakFileLength(hostHeader(-5, 1000)), 64);
}

TEST_F(PeakFile, DamagedOverviewIsRefusedOrRebuilt)
{
    Stereo1000 s;
    const QString path = writeWave("stereo.wav", s.data, 1000);
    const QString peakPath = folder.path("stereo.peak");

    // A header that claims the file but carries no body is rebuilt.
    folder.write("stereo.peak", fileBytes(hostHeader(2, 1000)));
    // The header matches the audio, but the file has 64 bytes where at least 79 are needed.
    ZeAudioFile *file = createAudioFile(path, nullptr);
    ZeAudioImage *image = imageOf(file);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(waitBuilt(image));
    const QByteArray built = Folder::read(peakPath);
    ASSERT_EQ(built.size(), 80);
    EXPECT_TRUE(image->imageFile()->isValid());

    std::vector<uint8_t> left(8, 0xEE), right(8, 0xEE);
    uint8_t *out[2] = {left.data(), right.data()};
    const double perEntry = 48000.0 / 256.0;

    // Cut below the body's length: refused.
    folder.write("stereo.peak", built.left(70));
    // The same image was valid a moment ago, so the answer has to come from the file as it is now,
    // not from a remembered result.
    EXPECT_FALSE(image->imageFile()->isValid());
    EXPECT_FALSE(image->peaks(0.0, perEntry, 4, out));

    // At the body's length, the last entry half there: read up to it.
    folder.write("stereo.peak", built.left(79));
    // 79 is exactly the least length. Past the header that leaves 15 bytes, three whole entries of
    // 4 and three bytes of the fourth.
    ASSERT_TRUE(image->imageFile()->isValid());
    ASSERT_TRUE(image->peaks(0.0, perEntry, 4, out));
    EXPECT_EQ(left[4], uint8_t(built[64 + 8]));
    EXPECT_EQ(left[6], 0) << "the half entry is not read";
    EXPECT_EQ(right[7], 0);

    // A body far longer than the file needs: only the asked pixels are read.
    folder.write("stereo.peak", built + QByteArray(1 << 20, char(0xFF)));
    ASSERT_TRUE(image->peaks(0.0, perEntry, 4, out));
    // The fourth entry is whole again and counts, while the megabyte behind it has no effect.
    EXPECT_EQ(left[6], uint8_t(built[64 + 12]));
    // A thousand entries per pixel: the entries end first, silence.
    ASSERT_TRUE(image->peaks(0.0, perEntry / 1000.0, 4, out));
    // Pixel 0 would need entries 0 to 999, and 1000 frames have four. It reads as 0, neither the
    // peak of those four nor the 255 of the appended bytes.
    EXPECT_EQ(left[0], 0);
    file->release();

    // Another channel count or frame count than the audio file: rebuilt.
    folder.write("stereo.peak", fileBytes(hostHeader(1, 1000)) + QByteArray(100, '\0'));
    // One channel of 1000 frames needs 71 bytes and the file has 164, so it is the channel count
    // that disagrees, not the length.
    file = createAudioFile(path, nullptr);
    image = imageOf(file);
    ASSERT_TRUE(waitBuilt(image));
    // Byte for byte the first result: nothing of the replaced file remains, not even its greater
    // length.
    EXPECT_EQ(Folder::read(peakPath), built);
    file->release();
}

} // namespace

namespace {

// A wave file that counts the second objects opened for builds. Once a build
// has started, its next header question waits until that build has ended,
// so a second start made right after the first always finds it finished.
class CountingWave : public ZeWaveFile
{
public:
    CountingWave(const QString &path, ZeMediaImage *image) : ZeWaveFile(path, nullptr), m_image(image)
    {
        // The notice counts once it is delivered to this object, so for a build on another thread
        // someone has to process events before the number rises.
        QObject::connect(image, &ZeMediaImage::imageChanged, this, [this] { ++buildsEnded; });
    }
    // Each build reads through a second file object of its own, so counting these counts the
    // builds started.
    ZeAudioFile *openTwin() override
    {
        ++twins;
        return ZeWaveFile::openTwin();
    }
    bool hasValidHeader() override
    {
        // More twins than ended builds means one is still running. Events are processed while
        // waiting, since the notice that ends the loop arrives through them; after 10 s the loop
        // gives up, so a lost notice fails the test instead of hanging it.
        if (twins > buildsEnded) {
            QElapsedTimer t;
            t.start();
            while (twins > buildsEnded && t.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ZeWaveFile::hasValidHeader();
    }
    int twins = 0;
    int buildsEnded = 0;

private:
    ZeMediaImage *m_image;
};

} // namespace

// Covers a file so short that its build is over before the next question about it. Finding no
// build running must then not be taken as a reason to start one.
TEST_F(PeakFile, ShortFileIsBuiltOnce)
{
    Stereo1000 s;
    const QString path = writeWave("short.wav", s.data, 1000);
    // Made before the file, which connects to its signal in the constructor.
    auto *image = new ZeMediaImage;
    auto *file = new CountingWave(path, image);
    ASSERT_TRUE(file->openRead());
    auto *overview = new ZeAudioImageFile(file, image);
    EXPECT_TRUE(overview->isValid());
    // One build started and one ended: the finished result was used, not built a second time.
    EXPECT_EQ(file->twins, 1);
    EXPECT_EQ(file->buildsEnded, 1);
    // Made from the file and the image, so it is released before either of them.
    overview->release();
    file->release();
    image->release();
}
