/*
 * Exercises the audio file classes on real files in the fixture's folder: choosing a class by
 * suffix, reading, writing, progress, unique names, inserting, normalising, and refusing paths
 * that are links or not regular files. Many tests start from makeFile(), which writes a known
 * pattern, and compare what another object reads back with value(). The link tests also look at
 * the file a link leads to, since a refusal counts only if that file is unchanged. Size limit,
 * signal handler and write hook are process-wide, so the tests that set them put them back.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

#include "audio/files/ZeAIFFFile.h"
#include "audio/files/ZeWaveFile.h"
#include "core/ZeApplication.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "filetest_support.h"
#include "support/planted_links.h"

using filetest::Planar;

namespace {

// Each test gets a fixture object of its own, and with it its own folder member. makeFile() and
// value() belong together: the first writes what the second predicts.
class AudioFile : public ::testing::Test
{
protected:
    // A file of the given frames where channel i, frame j holds value(i, j).
    QString makeFile(const QString &name, int channels, int bits, double rate, int64_t frames)
    {
        const QString path = folder.path(name);
        ZeAudioFile *file = createAudioFile(path, nullptr);
        // The format has to be set before create(), which writes a header from it.
        file->setChannelCount(channels);
        file->setBitsPerSample(bits);
        file->setSampleRate(rate);
        EXPECT_TRUE(file->create());
        Planar data(channels, frames);
        for (int i = 0; i < channels; ++i)
            for (int64_t j = 0; j < frames; ++j)
                data.data[i][j] = value(i, j);
        EXPECT_TRUE(file->writeFrames(data.p(), 0, frames));
        // Finishing is checked apart from writing, because data that was accepted may still fail
        // to reach the file when it is completed.
        EXPECT_TRUE(file->finishAndClose());
        file->release();
        return path;
    }
    // Runs through 64 levels from -0.5 to 31/64 in steps of 1/64 and repeats every 64 frames. The
    // channel shifts the pattern by 3 levels, so swapped channels or a wrong start frame show. For
    // channel 1, frame 3 it is (21 + 3 - 32) / 64 = -0.125.
    static float value(int channel, int64_t frame)
    {
        return float(((frame * 7 + channel * 3) % 64) - 32) / 64.0f;
    }

    filetest::Folder folder;
};

TEST_F(AudioFile, FactoryBySuffix)
{
    struct Case
    {
        const char *name;
        // A null type means that the factory must make no file for this name. Letter case does not
        // matter, but a longer spelling of the suffix is not accepted.
        const char *type;
    } cases[] = {{"a.wav", "ZeWaveFile"}, {"a.WAV", "ZeWaveFile"}, {"a.aif", "ZeAIFFFile"}, {"b.AiF", "ZeAIFFFile"},
                 {"a.aiff", nullptr},     {"a.aifc", nullptr},     {"a.wave", nullptr},     {"a", nullptr}};
    for (const Case &c : cases) {
        ZeAudioFile *file = createAudioFile(folder.path(c.name), nullptr);
        if (!c.type) {
            EXPECT_EQ(file, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->typeName(), c.type);
        EXPECT_FALSE(file->isOpen());
        file->release();
    }
}

TEST_F(AudioFile, ReadPastTheEndGivesZerosAndReadsBackEveryFormat)
{
    const struct
    {
        const char *name;
        int bits;
    } formats[] = {{"r8.wav", 8}, {"r16.wav", 16}, {"r24.wav", 24}, {"r32.wav", 32},
                   {"r8.aif", 8}, {"r16.aif", 16}, {"r24.aif", 24}, {"r32.aif", 32}};
    for (const auto &f : formats) {
        const QString path = makeFile(f.name, 3, f.bits, 44100, 20);
        ZeAudioFile *file = createAudioFile(path, nullptr);
        ASSERT_TRUE(file->openRead()) << f.name;
        EXPECT_EQ(file->frameCount(), 20);
        // Filled with 5.0, a value no file here holds, so a sample the read left untouched cannot
        // pass for a zero.
        Planar out(3, 10, 5.0f);
        // Of the 10 frames asked for from 16 on, only 16 to 19 exist. The read still succeeds and
        // fills the other 6 with zeros.
        ASSERT_TRUE(file->readFrames(out.p(), 16, 10));
        for (int i = 0; i < 3; ++i) {
            // An 8-bit step is 1/128, about 0.0078, so 0.016 allows roughly two steps. The 1e-4
            // for the other formats is about three steps of 16 bits.
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(out.data[i][j], value(i, 16 + j), f.bits == 8 ? 0.016 : 1e-4) << f.name;
            for (int j = 4; j < 10; ++j)
                EXPECT_EQ(out.data[i][j], 0.0f) << f.name << " frame beyond the end";
        }
        EXPECT_TRUE(file->seekSeconds(0.0));
        EXPECT_FALSE(file->seekFrame(-1));
        file->release();
    }
}

TEST_F(AudioFile, ReadPastTheEndNeverPlaysTheChunksBehindTheData)
{
    using filetest::Bytes;
    // Our own writer pads an odd-sized mono file with a chunk behind the
    // samples; other programs put tags there.
    const QString padded = makeFile("padded.wav", 1, 16, 44100, 3);
    // The three samples take 6 bytes. Reading 20 frames would run 34 bytes further, into the LIST
    // header and its body of 'x', if the end of the data chunk were not kept.
    const QString tagged = folder.write(
        "tagged.wav", filetest::riff(Bytes()
                                         .chunk("fmt ", filetest::fmtPcm(1, 1, 44100, 16))
                                         .chunk("data", Bytes().u16(0x1000).u16(0x2000).u16(0x3000).data)
                                         .chunk("LIST", QByteArray(64, 'x'))
                                         .data));
    const QString aiff = folder.write(
        "tagged.aif", filetest::form("AIFF", Bytes(true)
                                                 .chunk("COMM", filetest::comm(1, 3, 16, 44100))
                                                 .chunk("SSND", filetest::ssnd(Bytes(true).u16(1).u16(2).u16(3).data))
                                                 .chunk("ANNO", QByteArray(64, 'x'))
                                                 .data));
    for (const QString &path : {padded, tagged, aiff}) {
        ZeAudioFile *file = createAudioFile(path, nullptr);
        ASSERT_TRUE(file->openRead()) << path.toStdString();
        ASSERT_EQ(file->frameCount(), 3);
        Planar out(1, 20, 5.0f);
        ASSERT_TRUE(file->readFrames(out.p(), 0, 20));
        // The last real frame must still be there: a read that stops one frame early would
        // otherwise pass the zero checks below.
        EXPECT_NE(out.data[0][2], 0.0f);
        for (int j = 3; j < 20; ++j)
            ASSERT_EQ(out.data[0][j], 0.0f) << path.toStdString() << " frame " << j;
        // Starts past the end altogether, where no real frame is left, and must succeed with zeros
        // all the same.
        ASSERT_TRUE(file->readFrames(out.p(), 5, 4));
        for (int j = 0; j < 4; ++j)
            ASSERT_EQ(out.data[0][j], 0.0f) << path.toStdString() << " frame " << 5 + j;
        file->release();
    }
}

TEST_F(AudioFile, WriteClipsInPlaceClearsNaNAndExtendsTheLength)
{
    const QString path = folder.path("clip.wav");
    ZeWaveFile *file = new ZeWaveFile(path, nullptr);
    file->setChannelCount(1);
    file->setSampleRate(48000);
    ASSERT_TRUE(file->create());
    Planar in(1, 4);
    // One sample above the range, one below it, one that is no number, and one that needs no
    // change.
    in.data[0] = {1.5f, -2.0f, NAN, 0.5f};
    ASSERT_TRUE(file->writeFrames(in.p(), 0, 4));
    // writeFrames() corrects the caller's own buffer, so anyone who needs the unclipped samples
    // afterwards has to keep a copy.
    EXPECT_EQ(in.data[0][0], 1.0f);
    EXPECT_EQ(in.data[0][1], -1.0f);
    EXPECT_EQ(in.data[0][2], 0.0f);
    // Half a second is 24000 frames at 48000 Hz. The next write starts at 48000 and must push the
    // length out to its own end, 48100 frames.
    file->setLength(0.5);
    Planar block(1, 100);
    ASSERT_TRUE(file->writeFrames(block.p(), 48000, 100));
    EXPECT_EQ(file->frameCount(), 48100);
    EXPECT_DOUBLE_EQ(file->duration(), 48100.0 / 48000.0);
    file->release();
    const QByteArray bytes = filetest::Folder::read(path);
    // The samples start at byte 44, little-endian: 1.0 is stored as 32767 (ff 7f), -1.0 as -32767
    // (01 80) and the cleared NaN as 0.
    EXPECT_EQ(bytes.mid(44, 6).toHex(), QByteArray("ff7f01800000"));
}

TEST_F(AudioFile, ProgressIsReportedAndCancelStopsTheRead)
{
    const QString path = makeFile("progress.wav", 2, 16, 44100, 20000);
    // Records each reported fraction and can cancel from inside a report, as a user would in the
    // middle of a long read.
    struct Recorder : ZeProgressHandler
    {
        bool handleProgressEvent(ZeProgressEvent *event) override
        {
            fractions.push_back(event->fraction());
            if (cancelAfter && int(fractions.size()) >= cancelAfter)
                setCancelled(true);
            return isCancelled();
        }
        std::vector<double> fractions;
        // Number of reports after which to cancel; 0 lets the read run to its end.
        int cancelAfter = 0;
    } recorder;
    ZeWaveFile *file = new ZeWaveFile(path, nullptr);
    ASSERT_TRUE(file->openRead());
    Planar out(2, 20000);
    // A read of no frames still reports once, with 1.0, so a progress display is not left
    // unfinished.
    ASSERT_TRUE(file->readFrames(out.p(), 0, 0, &recorder));
    ASSERT_EQ(recorder.fractions.size(), 1u);
    EXPECT_EQ(recorder.fractions[0], 1.0);
    recorder.fractions.clear();
    ASSERT_TRUE(file->readFrames(out.p(), 0, 20000, &recorder));
    EXPECT_GT(recorder.fractions.size(), 4u);
    EXPECT_EQ(recorder.fractions.back(), 1.0);
    recorder.fractions.clear();
    recorder.cancelAfter = 2;
    // The result alone does not tell a cancelled read from a complete one; the caller has to ask
    // the handler. Exactly two reports show that the read stopped at once.
    EXPECT_TRUE(file->readFrames(out.p(), 0, 20000, &recorder)) << "a cancelled read still answers true";
    EXPECT_EQ(recorder.fractions.size(), 2u);
    file->release();
}

TEST_F(AudioFile, CreateRefusesExistingPathsAndOpenWriteForeignLayouts)
{
    const QString existing = folder.write("existing.wav", "not audio at all");
    ZeWaveFile *file = new ZeWaveFile(existing, nullptr);
    EXPECT_FALSE(file->create());
    EXPECT_EQ(file->errorString().toStdString(), "A file of that name is there already; it is not replaced.");
    // The same object is used again after the refused create(), so the second message must replace
    // the first.
    EXPECT_FALSE(file->openWrite()) << "a non-empty file that is not audio must not be written";
    EXPECT_EQ(file->errorString().toStdString(), "The file in its place is no audio file that can be extended here.");
    file->release();
    EXPECT_EQ(filetest::Folder::read(existing), QByteArray("not audio at all"));

    // A valid WAV whose data does not start at 44 (a LIST chunk first).
    using namespace filetest;
    // The LIST chunk takes 8 + 4 = 12 bytes and moves the samples from 44 to 56. Such a file can
    // be read, but must not be extended in place.
    const QByteArray listed = riff(Bytes().chunk("fmt ", fmtPcm(1, 2, 44100, 16)).chunk("LIST", "info").chunk("data", QByteArray(8, 'x')).data);
    const QString listedPath = folder.write("listed.wav", listed);
    file = new ZeWaveFile(listedPath, nullptr);
    EXPECT_FALSE(file->openWrite());
    file->release();
    EXPECT_EQ(filetest::Folder::read(listedPath), listed);

    // A 32-bit integer file would be rewritten as float.
    const QByteArray int32 = riff(Bytes().chunk("fmt ", fmtPcm(1, 1, 44100, 32)).chunk("data", QByteArray(8, 'x')).data);
    const QString intPath = folder.write("int32.wav", int32);
    file = new ZeWaveFile(intPath, nullptr);
    EXPECT_FALSE(file->openWrite());
    file->release();
    EXPECT_EQ(filetest::Folder::read(intPath), int32);

    // Our own layout is extended in place.
    const QString own = makeFile("own.aif", 2, 24, 44100, 10);
    ZeAIFFFile *aiff = new ZeAIFFFile(own, nullptr);
    ASSERT_TRUE(aiff->openWrite());
    EXPECT_EQ(aiff->frameCount(), 10);
    Planar more(2, 5, 0.25f);
    // Starts at frame 10, right behind the existing ones. Opening the file afresh then proves that
    // the header on disk counts 15 frames and not just the object.
    ASSERT_TRUE(aiff->writeFrames(more.p(), 10, 5));
    aiff->release();
    aiff = new ZeAIFFFile(own, nullptr);
    ASSERT_TRUE(aiff->openRead());
    EXPECT_EQ(aiff->frameCount(), 15);
    aiff->release();
}

// Holds the size limit of files this process writes for one scope; writes
// beyond it fail with EFBIG instead of a signal.
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process, so it has to be ignored before the limit is
        // lowered.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays, since an ordinary process could
        // not raise it again in the destructor.
        limited.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back first and the handler second, so no write can meet the low limit
        // with the signal active again.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    // Says whether the limit took hold; without it a test would be checking ordinary writes.
    bool active = false;
};

TEST_F(AudioFile, FailedWritesAreReported)
{
    const QString path = folder.path("full.wav");
    ZeWaveFile *file = new ZeWaveFile(path, nullptr);
    ASSERT_TRUE(file->create());
    {
        FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.active);
        // 48000 frames of 2 channels and 16 bits need 192000 bytes, far more than the 20000
        // allowed.
        Planar block(2, 48000, 0.1f);
        bool ok = file->writeFrames(block.p(), 0, 48000);
        // The write may only fail once buffered data goes out, so both results count.
        // finishAndClose() stands first in the expression so that it runs even after a failed
        // write, and while the limit still holds.
        ok = file->finishAndClose() && ok;
        EXPECT_FALSE(ok) << "a short write must not pass for success";
    }
    file->release();

    // The header alone cannot be written either: create gives up and
    // leaves nothing behind.
    ZeWaveFile *second = new ZeWaveFile(folder.path("none.wav"), nullptr);
    QString why;
    {
        // Ten bytes are less than the 44 of a header, so create() fails after the file has come
        // into being and has to remove it again.
        FileSizeLimit limit(10);
        EXPECT_FALSE(second->create());
        why = QStringLiteral("the file-size limit of this session (ulimit -f) was reached"); // the write's own EFBIG
    }
    EXPECT_EQ(second->errorString().toStdString(), why.toStdString()) << "taking the file away kept why";
    EXPECT_TRUE(why.contains("ulimit")) << why.toStdString();
    second->release();
    EXPECT_FALSE(QFileInfo::exists(folder.path("none.wav")));
}

TEST_F(AudioFile, RefusedCreatesSayWhy)
{
    // A format no header can hold, and a folder that cannot be made (a file
    // stands where it would go).
    ZeWaveFile *odd = new ZeWaveFile(folder.path("odd.wav"), nullptr);
    odd->setBitsPerSample(12);
    EXPECT_FALSE(odd->create());
    EXPECT_EQ(odd->errorString().toStdString(), "This sample format cannot be written.");
    odd->release();
    EXPECT_FALSE(QFileInfo::exists(folder.path("odd.wav")));
    folder.write("plain", "a file, not a folder");
    ZeWaveFile *below = new ZeWaveFile(QString(), nullptr);
    // The object has no name of its own yet; createAt() gives it one. The message names the folder
    // that failed, not the file asked for.
    EXPECT_FALSE(below->createAt(folder.path("plain/take.wav"), true, false));
    EXPECT_EQ(below->errorString().toStdString(),
              QString("The folder %1 cannot be made.").arg(folder.path("plain")).toStdString());
    below->release();
}

TEST_F(AudioFile, CreateAtMakesFoldersAndUniqueNames)
{
    const QString base = folder.path("sub/dir/take.wav");
    ZeWaveFile *a = new ZeWaveFile(QString(), nullptr);
    // With true the name is taken exactly as given, and the missing folders sub and dir are made
    // on the way.
    ASSERT_TRUE(a->createAt(base, true, false));
    EXPECT_EQ(a->fileName(), base);
    a->release();
    ZeWaveFile *b = new ZeWaveFile(QString(), nullptr);
    // With false a taken name gives way to a free one. The numbers start at 3, so the second file
    // is take_3.wav.
    ASSERT_TRUE(b->createAt(base, false, false));
    EXPECT_EQ(b->fileName(), folder.path("sub/dir/take_3.wav"));
    b->release();
}

TEST_F(AudioFile, UniqueNamesAndTimeStamps)
{
    // Stamps are removed repeatedly from the end, here two of them, until only the name is left.
    EXPECT_EQ(stripTimeStamp("take_141111_093000_141112_101500"), QString("take"));
    // Six digits are not enough: month 13 and day 99 make no date, so the name stays whole.
    EXPECT_EQ(stripTimeStamp("take_991399_000000"), QString("take_991399_000000"));
    EXPECT_EQ(stripTimeStamp("take_050101_000000"), QString("take_050101_000000")) << "years start at 06";
    EXPECT_EQ(stripTimeStamp("take_141111_093000.wav"), QString("take"));
    EXPECT_EQ(stripTimeStamp("_141111_093000"), QString("_141111_093000")) << "needs more than the stamp";
    EXPECT_EQ(stripTimeStamp("/a.wav.d/take.wav"), QString("/a.wav.d/take")) << "folders are not names";

    const QString path = folder.path("take_141111_093000.wav");
    const QString stamped = makeUniqueFileName(path, ".wav", true);
    // Only the length of this stamp is compared, 13 characters, so it does not matter if the clock
    // moves on between the two calls.
    const QString stamp = QDateTime::currentDateTime().toString("yyMMdd_hhmmss");
    EXPECT_TRUE(stamped.startsWith(folder.path("take_"))) << stamped.toStdString();
    // The old stamp must be gone and not just followed by a new one, which would make the name 14
    // characters longer.
    EXPECT_EQ(stamped.size(), folder.path("take_").size() + stamp.size() + 4);
    EXPECT_TRUE(stamped.endsWith(".wav"));

    const QString plain = folder.path("x.wav");
    EXPECT_EQ(makeUniqueFileName(plain, ".wav", false), plain);
    folder.write("x.wav", "1");
    EXPECT_EQ(makeUniqueFileName(plain, ".wav", false), folder.path("x_3.wav"));
    // Takes x_3 to x_101, the whole range of numbers tried. An empty name is then the answer, and
    // callers have to check for it.
    for (int i = 3; i <= 101; ++i)
        folder.write(QString("x_%1.wav").arg(i), "1");
    EXPECT_EQ(makeUniqueFileName(plain, ".wav", false), QString()) << "every candidate is taken";
}

TEST_F(AudioFile, InsertFileCopiesAfterSilence)
{
    const QString source = makeFile("source.wav", 2, 24, 8000, 8000 * 3);
    ZeApplication app(nullptr);
    ZeAudioFile *src = createAudioFile(source, nullptr);
    ZeAudioFile *target = createAudioFile(folder.path("target.aif"), nullptr);
    // 2.5 s of silence, then 1.5 s of the source from 1.0 s on.
    ASSERT_TRUE(target->insertFile(src, 1.0, 2.5, 1.5));
    EXPECT_FALSE(src->isOpenForRead()) << "the source is closed again";
    EXPECT_EQ(target->frameCount(), 8000 * 4);
    // Nobody set a format on the target; a new file takes channels and bits from the source.
    EXPECT_EQ(target->channelCount(), 2);
    EXPECT_EQ(target->bitsPerSample(), 24);
    EXPECT_NEAR(app.progressValue(), 2.5 / 5.5, 0.001) << "the last report is at the end of the copied range";
    EXPECT_EQ(app.progressText(), QString("Adding Audio File..."));
    target->release();

    ZeAudioFile *back = createAudioFile(folder.path("target.aif"), nullptr);
    ASSERT_TRUE(back->openRead());
    EXPECT_EQ(back->dataOffset(), 54);
    Planar out(2, 8000 * 4, 9.0f);
    ASSERT_TRUE(back->readFrames(out.p(), 0, 8000 * 4));
    for (int i = 0; i < 2; ++i) {
        // The strides only save time. They share no factor with the 64-frame period of the
        // pattern, so its levels are still met.
        for (int j = 0; j < 20000; j += 97)
            ASSERT_EQ(out.data[i][j], 0.0f);
        // Target frame 20000 is source frame 8000, one second in. The 1e-6 is a few steps of 24
        // bits and would catch a detour through 16 bits.
        for (int j = 20000; j < 32000; j += 13)
            ASSERT_NEAR(out.data[i][j], value(i, j - 20000 + 8000), 1e-6) << j;
    }
    back->release();

    // Too far beyond the end: nothing is written.
    ZeAudioFile *far = createAudioFile(folder.path("far.wav"), nullptr);
    // A gap of 700 seconds is refused as a whole, not filled up to some limit.
    EXPECT_FALSE(far->insertFile(src, 0.0, 700.0, 1.0));
    far->release();
    // Holds for a missing file too, whose size is 0, and for one that got no further than its
    // header.
    EXPECT_LE(QFileInfo(folder.path("far.wav")).size(), 44);

    // Different rates do not mix.
    const QString other = makeFile("other.wav", 2, 16, 44100, 100);
    ZeAudioFile *o = createAudioFile(other, nullptr);
    ZeAudioFile *t2 = createAudioFile(source, nullptr);
    // The target exists at 8000 Hz and the source runs at 44100. Mixing them would change the
    // pitch, so the insert is refused.
    EXPECT_FALSE(t2->insertFile(o, 0.0, 0.0, 0.001));
    t2->release();
    o->release();
    src->release();
}

TEST_F(AudioFile, NormalizeWritesAFreshCopyAndKeepsTheTargetOnFailure)
{
    const QString source = makeFile("quiet.wav", 2, 16, 44100, 1000);
    // The target exists already: unlike create(), normalizeTo() replaces a plain file at its path.
    const QString targetPath = folder.write("loud.wav", "old contents");
    ZeAudioFile *file = createAudioFile(source, nullptr);
    float peak = 0.0f;
    ASSERT_TRUE(file->normalizeTo(targetPath, &peak));
    // The pattern's largest magnitude is the -0.5 of its lowest level, so the gain is 2 and -0.125
    // at channel 1, frame 3 becomes -0.25.
    EXPECT_NEAR(peak, 0.5f, 1e-4);
    EXPECT_FALSE(file->isOpenForRead());
    EXPECT_FALSE(file->normalizeTo(source)) << "its own source is never the target";
    file->release();

    ZeAudioFile *copy = createAudioFile(targetPath, nullptr);
    ASSERT_TRUE(copy->openRead());
    EXPECT_EQ(copy->frameCount(), 1000);
    Planar out(2, 1000);
    ASSERT_TRUE(copy->readFrames(out.p(), 0, 1000));
    EXPECT_NEAR(out.data[1][3], value(1, 3) * 2.0f, 1e-4);
    copy->release();
    // No partly written file may stay behind in the folder once the copy is done.
    EXPECT_EQ(QDir(folder.path("")).entryList(QStringList() << "*.part*", QDir::Files).size(), 0);

    // Silence is copied as it is.
    const QString silent = folder.path("silent.wav");
    {
        ZeWaveFile *s = new ZeWaveFile(silent, nullptr);
        s->setChannelCount(1);
        ASSERT_TRUE(s->create());
        Planar zero(1, 50);
        ASSERT_TRUE(s->writeFrames(zero.p(), 0, 50));
        s->release();
    }
    ZeAudioFile *s = createAudioFile(silent, nullptr);
    // Silence has no peak to scale to full level, so it must not be divided by. The variable still
    // holds about 0.5 from before, so the 0 below proves that it was set again.
    ASSERT_TRUE(s->normalizeTo(folder.path("silent-copy.wav"), &peak));
    EXPECT_EQ(peak, 0.0f);
    s->release();
    ZeAudioFile *sc = createAudioFile(folder.path("silent-copy.wav"), nullptr);
    ASSERT_TRUE(sc->openRead());
    EXPECT_EQ(sc->frameCount(), 50);
    sc->release();

    // An invalid source leaves the target alone.
    const QString broken = folder.write("broken.wav", "RIFF");
    // The target must still have its old contents after the refusal, so the source has to be
    // judged before the target is replaced.
    const QString keep = folder.write("keep.wav", "keep me");
    ZeAudioFile *b = createAudioFile(broken, nullptr);
    EXPECT_FALSE(b->normalizeTo(keep));
    b->release();
    EXPECT_EQ(filetest::Folder::read(keep), QByteArray("keep me"));
}

TEST_F(AudioFile, NoWriteGoesThroughALink)
{
    // A link at an audio file's path, to a recording of the user's outside
    // the folder (a WAV that could be extended in place), to a FIFO or to
    // nothing: creating, opening for writing and normalising into it all
    // refuse, and whatever it points at stays as it was.
    const QString source = makeFile("source.wav", 1, 16, 44100, 100);
    // Valid audio in our own layout, so only the link itself can be the reason to refuse; a broken
    // file would be turned down anyway.
    const QByteArray recording = filetest::Folder::read(makeFile("recording.wav", 1, 16, 44100, 100));
    ZeAudioFile *from = createAudioFile(source, nullptr);
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString path = folder.path(QString("take%1.wav").arg(++row));
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, path, folder.path(QString("outside%1").arg(row)), recording);
        SCOPED_TRACE(link.name());
        // Set up before the first attempt, because opening a FIFO can block and a hanging test
        // would report nothing.
        ulmitest::FifoWatch watch(link.target);

        ZeAudioFile *file = createAudioFile(path, nullptr);
        EXPECT_FALSE(file->createAt(path, true, false));
        EXPECT_FALSE(file->isOpenForWrite());
        EXPECT_FALSE(file->openWrite());
        QString why;
        // Asks the path check directly for its message and compares the two, so the wording is not
        // repeated here.
        EXPECT_FALSE(checkWriteTarget(path, ZeLinks::Refuse, nullptr, &why));
        EXPECT_EQ(file->errorString().toStdString(), why.toStdString()) << "a refused write says that a link is there";
        EXPECT_FALSE(file->insertFile(from, 0.0, 0.0, 0.001));
        file->release();
        EXPECT_FALSE(from->normalizeTo(path));
        EXPECT_TRUE(ulmitest::leftAlone(link));

        // A fresh name never is the link's: the next free one is taken.
        ZeAudioFile *fresh = createAudioFile(path, nullptr);
        fresh->setChannelCount(1);
        // With false the link counts as a taken name, even one that points at nothing, and the
        // file is made beside it as _3.
        ASSERT_TRUE(fresh->createAt(path, false, false));
        EXPECT_EQ(fresh->fileName(), folder.path(QString("take%1_3.wav").arg(row)));
        fresh->release();
        EXPECT_TRUE(ulmitest::leftAlone(link));
        EXPECT_FALSE(watch.fired()) << "a write waited on the FIFO";
    }
    from->release();
}

TEST_F(AudioFile, NoWriteGoesThroughAHardLink)
{
    // A second name of a recording of the user's, where a file of ours is
    // to be extended in place: the write would change the recording too.
    const QString recordingPath = makeFile("recording.wav", 1, 16, 44100, 100);
    const QByteArray recording = filetest::Folder::read(recordingPath);
    const QString path = folder.path("take.wav");
    // Both names now stand for the same file on disk. Unlike a symbolic link this looks like a
    // regular file, so it takes a check of its own.
    ASSERT_EQ(::link(QFile::encodeName(recordingPath).constData(), QFile::encodeName(path).constData()), 0);
    ZeAudioFile *from = createAudioFile(makeFile("source.wav", 1, 16, 44100, 100), nullptr);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    EXPECT_FALSE(file->openWrite());
    EXPECT_FALSE(file->isOpenForWrite());
    EXPECT_TRUE(file->errorString().contains("hard link")) << file->errorString().toStdString();
    EXPECT_FALSE(file->insertFile(from, 0.0, 0.1, 0.001));
    file->release();
    from->release();
    // Both names are read: the same bytes under each also show that the take was not replaced by a
    // new file.
    EXPECT_EQ(filetest::Folder::read(recordingPath), recording);
    EXPECT_EQ(filetest::Folder::read(path), recording);
}

TEST_F(AudioFile, OnlyARegularFileIsOpenedForReading)
{
    // What a folder may hold at a listed name by the time it is opened: a
    // FIFO (whose open would wait for a writer for ever), a link to one, a
    // folder. None is opened, each says why, and none is waited on.
    const QString fifo = folder.path("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString outsideFifo = folder.path("outside.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(outsideFifo).constData(), 0600), 0);
    const QString link = folder.path("link.wav");
    ASSERT_TRUE(QFile::link(outsideFifo, link));
    const QString dir = folder.path("folder.wav");
    ASSERT_TRUE(QDir().mkdir(dir));
    for (const QString &path : {fifo, link, dir}) {
        SCOPED_TRACE(path.toStdString());
        // Both FIFOs are watched in each round, since the link leads to the outer one and not to
        // the one in its own folder.
        ulmitest::FifoWatch watchOwn(fifo), watchOutside(outsideFifo);
        ZeAudioFile *file = createAudioFile(path, nullptr);
        EXPECT_FALSE(file->openRead());
        EXPECT_FALSE(file->isOpenForRead());
        EXPECT_EQ(file->errorString().toStdString(), readRefusal(ZeFileOpen::NotRegular).toStdString());
        // A refused open must leave the name as it was, or a later message or attempt would use
        // the wrong path.
        EXPECT_EQ(file->fileName(), path);
        file->release();
        EXPECT_FALSE(watchOwn.fired() || watchOutside.fired()) << "the open waited on the FIFO";
    }

    // A regular file is read on a handle of its own and keeps its name, open
    // and closed, so it can be opened again by name.
    const QString path = makeFile("plain.wav", 1, 16, 8000, 20);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    ASSERT_TRUE(file->openRead());
    EXPECT_EQ(file->fileName(), path);
    EXPECT_EQ(file->frameCount(), 20);
    file->close();
    EXPECT_EQ(file->fileName(), path);
    // The same object goes from reading to writing, which works only if close() leaves it with a
    // name that can be opened.
    ASSERT_TRUE(file->openWrite());
    file->close();
    file->release();
}

TEST_F(AudioFile, OneNameHoweverTheFileWasOpened)
{
    // Qt's own answers (not a copy behind them) agree with the file's,
    // before, while and after it is open, and a new name set through Qt is
    // the one read next.
    const QString path = makeFile("first.wav", 1, 16, 8000, 20);
    const QString other = makeFile("second.wav", 1, 16, 8000, 30);
    // The ways to open a file that could leave a different name behind, with NotOpened for
    // comparison.
    enum How { NotOpened, AsRegular, ForReading, AsQFile, ForWriting };
    for (const How how : {NotOpened, AsRegular, ForReading, AsQFile, ForWriting}) {
        SCOPED_TRACE(int(how));
        ZeAudioFile *file = createAudioFile(path, nullptr);
        // The same object seen as Qt's class, as code that only knows QFile would use it.
        QFile &qt = *file;
        switch (how) {
        case NotOpened: break;
        case AsRegular: ASSERT_TRUE(file->openRegularForRead(QIODevice::ReadOnly)); break;
        case ForReading: ASSERT_TRUE(file->openRead()); break;
        case AsQFile: ASSERT_TRUE(qt.open(QIODevice::ReadOnly)); break;
        case ForWriting: ASSERT_TRUE(file->openWrite()); break;
        }
        // The first pass looks while the file is open and the second after close(). The close at
        // the end of the second pass must do no harm.
        for (int closed = 0; closed < 2; ++closed) {
            // The qualified call bypasses any override and asks QFile itself, while the next line
            // takes the usual way. Both must give the same name.
            EXPECT_EQ(qt.QFile::fileName(), path) << closed;
            EXPECT_EQ(file->fileName(), path) << closed;
            EXPECT_TRUE(qt.exists()) << closed;
            file->close();
        }
        // QFile takes a new name only while closed, which the loop above has made sure of.
        qt.setFileName(other);
        EXPECT_EQ(file->fileName(), other);
        ASSERT_TRUE(file->openRegularForRead(QIODevice::ReadOnly));
        EXPECT_EQ(qt.readAll(), filetest::Folder::read(other));
        EXPECT_EQ(qt.QFile::fileName(), other);
        qt.close();
        file->release();
    }
}

// What the seam plants at the path between openWrite's look and its open.
QString g_plantedTarget;
void plantLink(const QString &path)
{
    // The path has to be cleared first, because QFile::link() does not replace what is there. For
    // a new file there is nothing to remove, and that failure is harmless.
    QFile::remove(path);
    QFile::link(g_plantedTarget, path);
}

TEST_F(AudioFile, ALinkPlantedBeforeTheWriteOpensIsNotWrittenThrough)
{
    // The look before the open saw a plain audio file (or nothing); by the
    // open a link to a recording of the user's is there. Opening for writing
    // follows it, so the open file is checked against what is at the path.
    const QByteArray recording = filetest::Folder::read(makeFile("recording.wav", 1, 16, 44100, 100));
    // A global, because the hook is a plain function that receives only the path.
    g_plantedTarget = folder.path("recording.wav");
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over a file" : "a new file");
        const QString path = folder.path(existing ? "take.wav" : "new.wav");
        if (existing)
            makeFile("take.wav", 1, 16, 44100, 100);
        ZeAudioFile *file = createAudioFile(path, nullptr);
        // Looks at the header before the hook is set, so the object has already formed its view of
        // the path when the link appears.
        ASSERT_TRUE(file->hasValidHeader() == existing);
        setWriteOpenHook(&plantLink);
        const bool opened = file->openWrite();
        // Taken out before any check can end the test early, or later tests would have links
        // planted in their paths.
        setWriteOpenHook(nullptr);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file->isOpenForWrite());
        QString there;
        EXPECT_FALSE(checkWriteTarget(path, ZeLinks::Refuse, nullptr, &there));
        // Over an existing file the wording is left open, but it must not be the text QFile gives
        // when no error was set.
        if (existing)
            EXPECT_NE(file->errorString(), "Unknown error") << "a refused write says why";
        else
            EXPECT_EQ(file->errorString().toStdString(), there.toStdString()) << "a new file is made only where nothing is";
        file->release();
        EXPECT_TRUE(ulmitest::isLinkTo(path, g_plantedTarget));
        EXPECT_EQ(filetest::Folder::read(g_plantedTarget), recording);
        // Removes the link itself and not the recording it leads to, which the next round compares
        // again.
        QFile::remove(path);
    }
}

TEST_F(AudioFile, TwinOpensLikeItsOriginal)
{
    // Other tests of the program may have left a maker registered.
    ZeAudioFile::setImageFactory(nullptr, nullptr);
    const QString path = makeFile("twin.wav", 1, 16, 22050, 10);
    ZeAudioFile *file = createAudioFile(path, nullptr);
    // A twin is a separate object with its own release(), and it is open only if the original is:
    // closed here, open for reading further down.
    ZeAudioFile *closedTwin = file->openTwin();
    ASSERT_NE(closedTwin, nullptr);
    EXPECT_FALSE(closedTwin->isOpenForRead());
    closedTwin->release();
    ASSERT_TRUE(file->openRead());
    ZeAudioFile *twin = file->openTwin();
    ASSERT_NE(twin, nullptr);
    EXPECT_TRUE(twin->isOpenForRead());
    EXPECT_EQ(twin->frameCount(), 10);
    twin->release();
    // Without a maker the answer is null, not an error, so callers must be ready for a file that
    // has no image.
    EXPECT_EQ(file->mediaImage(), nullptr) << "no image maker registered";
    file->release();
}

} // namespace
