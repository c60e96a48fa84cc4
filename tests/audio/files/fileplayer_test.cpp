#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/files/ZeAudioFile.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "audio/support/FakeAudioBackend.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"
#include "filetest_support.h"
#include "support/planted_links.h"
#include "support/platform_fakes.h"
#include "support/read_denied.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using filetest::Planar;

namespace {

class FilePlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZeSettings().setValue("audioFileBrowser/root", folder.path(""));
        player = new ZeAudioFilePlayer;
        block = player->outputBuffer()->frameCount();
        ASSERT_GT(block, 0);
    }
    void TearDown() override { player->release(); }

    static float sample(int64_t j) { return float((j % 200) + 1) / 256.0f; }
    // A mono float file whose frame j holds fn(j) (sample() without one).
    QString makeFile(const QString &name, int64_t frames, double rate = 48000.0,
                     const std::function<float(int64_t)> &fn = {})
    {
        const QString path = folder.path(name);
        ZeAudioFile *w = createAudioFile(path, nullptr);
        if (!w) {
            QFile plain(path);
            EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
            return path;
        }
        w->setChannelCount(1);
        w->setBitsPerSample(32);
        w->setSampleRate(rate);
        EXPECT_TRUE(w->create());
        Planar data(1, frames);
        for (int64_t j = 0; j < frames; ++j)
            data.data[0][size_t(j)] = fn ? fn(j) : sample(j);
        EXPECT_TRUE(w->writeFrames(data.p(), 0, frames));
        EXPECT_TRUE(w->finishAndClose());
        w->release();
        return path;
    }
    bool cycle()
    {
        fake.sys->tick();
        return player->process();
    }
    float out(int channel, int i) const { return player->outputBuffer()->channel(channel)[i]; }
    QGuiValue *value(int id) { return player->valueById(id); }

    FakeAudioSystem fake;
    filetest::Folder folder;
    ZeAudioFilePlayer *player = nullptr;
    int block = 0;
};

} // namespace

TEST_F(FilePlayer, ListsLowercaseWavAndAifAndKeepsTheFolderSetting)
{
    for (const char *name : {"c.aif", "a.wav", "b.AIF", "d.WAV", "e.txt", "B.wav"})
        makeFile(name, 10);
    QFile::link(folder.path("a.wav"), folder.path("link.wav"));
    player->setRootPath(folder.path(""));
    EXPECT_EQ(value(ZeAudioFilePlayer::AudioFilesId)->menuItems(), QStringList({"a.wav", "B.wav", "c.aif"}));

    EXPECT_EQ(player->typeName(), "ZeAudioFilePlayer");
    player->setRootPath(folder.path("sub"));
    player->release();
    EXPECT_EQ(ZeSettings().value("audioFileBrowser/root").toString(), folder.path("sub"));
    player = new ZeAudioFilePlayer;
    EXPECT_EQ(player->rootPath(), folder.path("sub"));
}

TEST_F(FilePlayer, TheRowShownAsChosenIsTheLoadedFile)
{
    // A fresh start on a folder of one file: Play plays it at once.
    makeFile("only.wav", 4 * block);
    player->release();
    player = new ZeAudioFilePlayer;
    QGuiValue *files = value(ZeAudioFilePlayer::AudioFilesId);
    EXPECT_EQ(files->value(), 0.0);
    ASSERT_NE(player->file(), nullptr);
    EXPECT_EQ(QFileInfo(player->file()->fileName()).fileName(), "only.wav");
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 1.0);
    ASSERT_TRUE(cycle());
    EXPECT_EQ(out(0, 1), sample(1));

    // Another folder: the chosen row is kept where it exists, else the first.
    const QString sub = folder.path("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    makeFile("sub/x.wav", block);
    makeFile("sub/y.wav", block);
    files->setValue(1.0);
    player->setRootPath(sub);
    EXPECT_EQ(QFileInfo(player->file()->fileName()).fileName(), "y.wav");
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0) << "another file stops playback";
    player->setRootPath(folder.path(""));
    EXPECT_EQ(files->value(), 0.0);
    EXPECT_EQ(QFileInfo(player->file()->fileName()).fileName(), "only.wav");

    // A folder without audio files leaves nothing loaded, so Play stays off.
    player->setRootPath(folder.path("empty"));
    EXPECT_EQ(player->file(), nullptr);
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0);
}

TEST_F(FilePlayer, PlaysToTheEndWithoutRepeatingTheLastBlock)
{
    // Play needs a file; a menu index outside the list changes nothing, so
    // the loaded file stays loaded.
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0);
    makeFile("a.wav", 2 * block + block / 2);
    player->setRootPath(folder.path(""));
    ASSERT_NE(player->file(), nullptr);
    value(ZeAudioFilePlayer::AudioFilesId)->setValue(5.0);
    ASSERT_NE(player->file(), nullptr);
    EXPECT_EQ(QFileInfo(player->file()->fileName()).fileName(), "a.wav");
    EXPECT_FALSE(cycle()) << "stopped: no output";
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    for (int b = 0; b < 2; ++b) {
        ASSERT_TRUE(cycle());
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c) // a mono file on both sides
                ASSERT_EQ(out(c, i), sample(int64_t(b) * block + i)) << b << " " << i;
    }
    ASSERT_TRUE(cycle());
    for (int i = 0; i < block / 2; ++i)
        ASSERT_EQ(out(0, i), sample(2 * block + i));
    for (int i = block / 2; i < block; ++i)
        ASSERT_EQ(out(0, i), 0.0f) << "tail of the previous block heard again at " << i;
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(cycle());
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 1.0);
    player->timerTick();
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0);

    // Loading the loaded path again keeps the position.
    const int64_t at = player->playPosition();
    player->loadFile(folder.path("a.wav"));
    EXPECT_EQ(player->playPosition(), at);
}

TEST_F(FilePlayer, PlayAfterTheEndStartsFromTheBeginning)
{
    makeFile("a.wav", block + block / 2);
    player->loadFile(folder.path("a.wav"));
    QGuiValue *play = value(ZeAudioFilePlayer::PlayId);
    const auto playToTheEnd = [&] {
        play->setValue(1.0);
        int blocks = 0;
        while (player->isPlaying() && blocks < 10) {
            ASSERT_TRUE(cycle());
            ++blocks;
        }
        ASSERT_EQ(blocks, 2);
        player->timerTick();
        ASSERT_EQ(play->value(), 0.0);
    };
    playToTheEnd();

    // Play again: the first block is the file's first block.
    play->setValue(1.0);
    ASSERT_TRUE(cycle());
    for (int i = 0; i < block; ++i)
        ASSERT_EQ(out(0, i), sample(i)) << i;
    EXPECT_EQ(player->playPosition(), block);
    ASSERT_TRUE(cycle());
    EXPECT_FALSE(player->isPlaying());
    player->timerTick();

    // A position chosen after the end is kept: Play starts there.
    value(ZeAudioFilePlayer::LocateId)->setValue(0.5);
    ASSERT_FALSE(cycle());
    play->setValue(1.0);
    ASSERT_TRUE(cycle());
    const int64_t half = (block + block / 2) / 2;
    EXPECT_EQ(out(0, 0), sample(half));

    // Stopping and playing in the middle goes on where it stopped.
    makeFile("b.wav", 4 * block);
    player->loadFile(folder.path("b.wav"));
    play->setValue(1.0);
    ASSERT_TRUE(cycle());
    play->setValue(0.0);
    ASSERT_FALSE(cycle());
    play->setValue(1.0);
    ASSERT_TRUE(cycle());
    EXPECT_EQ(out(0, 0), sample(block));
}

TEST_F(FilePlayer, FilesOfManyChannelsPlayAtTheirOwnLevel)
{
    // Every channel at a quarter of full scale: stereo hears a quarter.
    for (int channels : {3, 5, 6, 7, 8, 16}) {
        SCOPED_TRACE(channels);
        const QString path = folder.path(QString("ch%1.wav").arg(channels));
        ZeAudioFile *w = createAudioFile(path, nullptr);
        w->setChannelCount(channels);
        w->setBitsPerSample(32);
        w->setSampleRate(48000.0);
        ASSERT_TRUE(w->create());
        Planar data(channels, 2 * block, 0.25f);
        ASSERT_TRUE(w->writeFrames(data.p(), 0, 2 * block));
        ASSERT_TRUE(w->finishAndClose());
        w->release();

        player->loadFile(path);
        ASSERT_NE(player->file(), nullptr);
        value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        ASSERT_TRUE(cycle());
        EXPECT_EQ(out(0, block / 2), 0.25f);
        EXPECT_EQ(out(1, block / 2), 0.25f);
    }
}

// A looped file plays on without a gap: the block that reaches the file's
// end goes on with its first frame. Lengths that are no multiple of the
// block, one shorter than a block, and files the reader converts: there the
// frame after the last is the first, and the position in the file runs on
// across every wrap, also where the file's length is no whole number of
// output frames (44.1 kHz).
TEST_F(FilePlayer, LoopsWithoutAGapAtTheWrap)
{
    const double rate = player->sampleRate();
    ASSERT_GT(rate, 0.0);
    struct Case
    {
        int64_t frames;
        double fileRate;
    };
    const Case cases[] = {
        {2 * int64_t(block) + 197, rate},
        {block / 3 + 7, rate},
        {int64_t(block) + 197, rate / 2.0},
        {block / 5 + 3, rate / 2.0},
        {int64_t(block) + 197, rate * 0.91875},
        {block / 5 + 3, rate * 0.91875},
    };
    value(ZeAudioFilePlayer::LoopId)->setValue(1.0);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.fileRate << " Hz");
        player->loadFile(makeFile(QString("loop%1.wav").arg(index++), c.frames, c.fileRate));
        ASSERT_NE(player->file(), nullptr);
        // The file's length at the output rate; output frame k lies at k
        // times the ratio in the endless repetition of the file.
        const double ratio = c.fileRate / rate;
        const int64_t length = c.fileRate == rate ? c.frames : int64_t(double(c.frames) / ratio);
        value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        std::vector<float> played;
        const int64_t blocks = 3 * length / block + 2; // three wraps at least
        for (int64_t b = 0; b < blocks; ++b) {
            ASSERT_TRUE(cycle()) << "silent block " << b;
            for (int i = 0; i < block; ++i)
                played.push_back(out(0, i));
        }
        for (size_t k = 0; k < played.size(); ++k) {
            const double p = c.fileRate == rate ? double(int64_t(k) % length)
                                                : std::fmod(double(k) * ratio, double(c.frames));
            const int64_t i0 = int64_t(std::floor(p));
            const int64_t i1 = (i0 + 1) % c.frames;
            const double f = p - double(i0);
            const double expected = (1.0 - f) * sample(i0) + f * sample(i1);
            ASSERT_NEAR(played[k], expected, 1e-6) << "output frame " << k << ", file position " << p;
        }
        EXPECT_TRUE(player->isPlaying());
        value(ZeAudioFilePlayer::PlayId)->setValue(0.0);
    }
}

// A looped 1 kHz sine at another rate, converted to the output's 48 kHz:
// the file holds whole periods from a zero crossing, so every wrap falls
// where the sine is steepest. Files longer and shorter than a block. Two
// figures that do not come from the player:
// - a linear interpolation between frames of a sine of amplitude A steps no
//   more than the sine itself does between two outputs, 2 A sin(pi f / fs)
//   at the output rate fs; a held frame at the wrap steps 1.98 times that
//   at 24 kHz, 1.49 times at 32 kHz, 1.09 times at 44.1 kHz;
// - what plays repeats exactly every period frames: one period of the tone
//   (48) where the converter steps over whole file frames in it (24 and 32
//   kHz), ten (480) at 44.1 kHz. The energy that does not repeat, measured
//   against the mean of its periods, lies away from the tone and from the
//   converter's own images; a converted loop of whole periods has only its
//   rounding there, far below -100 dB.
TEST_F(FilePlayer, ALoopedToneAtAnotherRateGoesOnAcrossEveryWrap)
{
    const double rate = player->sampleRate();
    ASSERT_EQ(rate, 48000.0);
    const double hz = 1000.0, amplitude = 0.5;
    const double bound = 2.0 * amplitude * std::sin(M_PI * hz / rate);
    struct Case
    {
        double fileRate;
        int64_t frames;
        int period;
    };
    const Case cases[] = {
        {24000.0, 1200, 48}, {32000.0, 1600, 48}, {44100.0, 2205, 480}, // 50 periods
        {24000.0, 240, 48},  {44100.0, 441, 480},                       // 10 periods
    };
    value(ZeAudioFilePlayer::LoopId)->setValue(1.0);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.fileRate << " Hz");
        const double w = 2.0 * M_PI * hz / c.fileRate;
        player->loadFile(makeFile(QString("tone%1.wav").arg(index++), c.frames, c.fileRate,
                                  [&](int64_t j) { return float(amplitude * std::sin(w * double(j))); }));
        ASSERT_NE(player->file(), nullptr);
        const int64_t length = int64_t(double(c.frames) * rate / c.fileRate);
        ASSERT_EQ(length % c.period, 0);
        value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        std::vector<double> played;
        for (int b = 0; b < 16; ++b) {
            ASSERT_TRUE(cycle()) << "silent block " << b;
            for (int i = 0; i < block; ++i)
                played.push_back(out(0, i));
        }
        value(ZeAudioFilePlayer::PlayId)->setValue(0.0);
        ASSERT_GT(played.size(), size_t(4 * length)) << "too few wraps";
        played.resize(played.size() / size_t(c.period) * size_t(c.period));

        double step = 0.0, wrapStep = 0.0;
        for (size_t k = 1; k < played.size(); ++k) {
            const double d = std::fabs(played[k] - played[k - 1]);
            step = std::max(step, d);
            const int64_t fromWrap = int64_t(k) % length;
            if (fromWrap <= 1 || fromWrap >= length - 1)
                wrapStep = std::max(wrapStep, d);
        }
        std::vector<double> mean(size_t(c.period), 0.0);
        for (size_t k = 0; k < played.size(); ++k)
            mean[k % size_t(c.period)] += played[k] * double(c.period) / double(played.size());
        double energy = 0.0, away = 0.0;
        for (size_t k = 0; k < played.size(); ++k) {
            energy += played[k] * played[k];
            away += (played[k] - mean[k % size_t(c.period)]) * (played[k] - mean[k % size_t(c.period)]);
        }
        const double awayDb = 10.0 * std::log10(std::max(away, 1e-300) / energy);
        std::printf("%g Hz, %lld frames: largest step %.5f (%.3f of a sine's), at the wraps %.5f (%.3f); "
                    "not repeating %.1f dB\n",
                    c.fileRate, static_cast<long long>(c.frames), step, step / bound, wrapStep, wrapStep / bound,
                    awayDb);
        EXPECT_GT(energy, 0.9 * double(played.size()) * amplitude * amplitude / 2.0) << "the tone did not play";
        EXPECT_LE(wrapStep, bound + 1e-6);
        EXPECT_LE(step, bound + 1e-6);
        EXPECT_LE(awayDb, -100.0);
    }
}

// LOOP switched off and on again while a converted file plays: the position
// in the file runs on through both switches, sample for sample what an
// endless repetition of the file interpolated at ratio k gives.
TEST_F(FilePlayer, SwitchingLoopGoesOnWhereTheFileIs)
{
    const double rate = player->sampleRate();
    const double fileRate = rate * 0.91875; // 44.1 kHz at 48 kHz
    const int64_t frames = 2 * int64_t(block) + 77;
    player->loadFile(makeFile("switch.wav", frames, fileRate));
    ASSERT_NE(player->file(), nullptr);
    const int64_t length = int64_t(double(frames) * rate / fileRate);
    QGuiValue *loop = value(ZeAudioFilePlayer::LoopId);
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    std::vector<float> played;
    // On past a wrap, off for a block before the end, on again past two more wraps.
    const double loopOf[] = {1, 1, 1, 0, 1, 1, 1, 1, 1};
    for (double on : loopOf) {
        loop->setValue(on);
        ASSERT_TRUE(cycle());
        for (int i = 0; i < block; ++i)
            played.push_back(out(0, i));
    }
    ASSERT_GT(3 * int64_t(block), length) << "no wrap before LOOP goes off";
    ASSERT_LT(4 * int64_t(block), 2 * length - 2) << "the block with LOOP off ends before the file does";
    const double ratio = fileRate / rate;
    for (size_t k = 0; k < played.size(); ++k) {
        const double p = std::fmod(double(k) * ratio, double(frames));
        const int64_t i0 = int64_t(std::floor(p));
        const double f = p - double(i0);
        const double expected = (1.0 - f) * sample(i0) + f * sample((i0 + 1) % frames);
        ASSERT_NEAR(played[k], expected, 1e-6) << "output frame " << k << ", file position " << p;
    }
}

TEST_F(FilePlayer, LocateTakesEffectAtTheNextCycle)
{
    const int64_t frames = 8 * block;
    makeFile("a.wav", frames);
    player->loadFile(folder.path("a.wav"));
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    ASSERT_TRUE(cycle());
    QSignalSpy spy(player, &ZeAudioFilePlayer::located);
    value(ZeAudioFilePlayer::LocateId)->setValue(0.5);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(player->playPosition(), block) << "the audio thread owns the position";
    ASSERT_TRUE(cycle());
    EXPECT_EQ(out(0, 0), sample(frames / 2));
    EXPECT_EQ(player->playPosition(), frames / 2 + block);

    // The end of the file is no place to seek to.
    value(ZeAudioFilePlayer::LocateId)->setValue(1.0);
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(cycle());
    EXPECT_EQ(out(0, 0), sample(frames / 2 + block));
}

TEST_F(FilePlayer, FileAtAnotherRateLastsItsDuration)
{
    // 24 kHz played at 48 kHz: twice the frames, the end where the file ends.
    makeFile("half.wav", block);
    makeFile("slow.wav", block, 24000.0);
    player->loadFile(folder.path("slow.wav"));
    ASSERT_NE(player->file(), nullptr);
    const double rate = player->sampleRate();
    EXPECT_EQ(player->outputFrames(), int64_t(block * rate / 24000.0));
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    int blocks = 0;
    while (player->isPlaying() && blocks < 10) {
        ASSERT_TRUE(cycle());
        ++blocks;
    }
    EXPECT_EQ(blocks, int(std::ceil((player->outputFrames() - 2) / double(block))));
    EXPECT_FALSE(player->isPlaying());

    // Another file stops playback and starts at its beginning.
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    player->loadFile(folder.path("half.wav"));
    EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0);
    EXPECT_EQ(player->playPosition(), 0);
    player->loadFile(folder.path("missing.wav"));
    EXPECT_EQ(player->file(), nullptr);
}

TEST_F(FilePlayer, ARowWhoseFileBecameAFifoIsRefusedAtOnce)
{
    // The list is read when the folder is chosen; a listed file swapped for a
    // FIFO, or a link to one, afterwards must not hold the window when its
    // row is clicked: nothing loads and the user is told why.
    makeFile("a.wav", 10);
    makeFile("b.wav", 10);
    makeFile("c.wav", 10);
    player->setRootPath(folder.path(""));
    ASSERT_EQ(value(ZeAudioFilePlayer::AudioFilesId)->menuItems(), QStringList({"a.wav", "b.wav", "c.wav"}));
    const QString outside = folder.path("outside.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside).constData(), 0600), 0);
    ASSERT_TRUE(QFile::remove(folder.path("b.wav")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path("b.wav")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::remove(folder.path("c.wav")));
    ASSERT_TRUE(QFile::link(outside, folder.path("c.wav")));

    ulmitest::WarningRecorder warnings;
    int row = 0;
    for (const char *name : {"b.wav", "c.wav"}) {
        SCOPED_TRACE(name);
        ulmitest::FifoWatch own(folder.path("b.wav")), linked(outside);
        value(ZeAudioFilePlayer::AudioFilesId)->setValue(double(++row));
        EXPECT_FALSE(own.fired() || linked.fired()) << "the click waited on the FIFO";
        EXPECT_EQ(player->fileDuration(), 0.0);
        ASSERT_EQ(warnings.count(), row);
        EXPECT_EQ(warnings.warnings.back().title, "Audio file");
        EXPECT_TRUE(warnings.warnings.back().text.startsWith(QString(name) + " is not played."))
            << warnings.warnings.back().text.toStdString();
        EXPECT_TRUE(warnings.warnings.back().text.endsWith(readRefusal(ZeFileOpen::NotRegular)));
    }
    // A plain file still plays after that.
    value(ZeAudioFilePlayer::AudioFilesId)->setValue(0.0);
    EXPECT_GT(player->fileDuration(), 0.0);
    EXPECT_EQ(warnings.count(), 2);
}

namespace {
// The built German translation, beside the test programs' folder.
QString builtGerman()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../translation/ulmisynth_de.qm");
}
} // namespace

TEST_F(FilePlayer, ARowThatCannotBePlayedGetsTheBoxThatSaysWhy)
{
    // Files listed, then made unplayable: one that may not be read, one cut
    // short in its header (WAV and AIFF), one whose data ends before its
    // first frame, one gone. Clicking any of them loads nothing, and the
    // same box as for a FIFO names it and says why, in the window's
    // language. A file cut short with some of its sound left plays that.
    makeFile("a.wav", 4 * block);
    const QByteArray wav = filetest::Folder::read(makeFile("x.wav", 4 * block));
    const QByteArray aif = filetest::Folder::read(makeFile("x.aif", 4 * block));
    ASSERT_GT(wav.size(), 44 + 4);
    ASSERT_GT(aif.size(), 30);
    folder.write("b-locked.wav", wav);
    folder.write("c-header.wav", wav.left(30));
    folder.write("d-header.aif", aif.left(30));
    folder.write("e-empty.wav", QByteArray());
    folder.write("f-nodata.wav", wav.left(44 + 3));
    folder.write("g-gone.wav", wav);
    folder.write("h-partly.wav", wav.left(44 + 4 * block));
    player->setRootPath(folder.path(""));
    const QStringList rows = value(ZeAudioFilePlayer::AudioFilesId)->menuItems();
    ASSERT_EQ(rows.size(), 10);
    ASSERT_TRUE(QFile::remove(folder.path("g-gone.wav")));
    ulmitest::ReadDenied denied(folder.path("b-locked.wav"));

    struct Case
    {
        const char *name;
        const char *english;
        const char *german;
    };
    const Case cases[] = {
        {"b-locked.wav", "Reading the file is not permitted.", "Die Datei darf nicht gelesen werden."},
        {"c-header.wav", "It is no audio file that can be read: its header is damaged or cut short.",
         "Sie ist keine lesbare Audiodatei: ihr Dateikopf ist beschädigt oder abgeschnitten."},
        {"d-header.aif", "It is no audio file that can be read: its header is damaged or cut short.",
         "Sie ist keine lesbare Audiodatei: ihr Dateikopf ist beschädigt oder abgeschnitten."},
        {"e-empty.wav", "It is no audio file that can be read: its header is damaged or cut short.",
         "Sie ist keine lesbare Audiodatei: ihr Dateikopf ist beschädigt oder abgeschnitten."},
        {"f-nodata.wav", "It holds no sound: its data is missing or cut short.",
         "Sie enthält keinen Klang: ihre Daten fehlen oder sind abgeschnitten."},
        {"g-gone.wav", "The file is not there.", "Die Datei ist nicht vorhanden."},
    };
    QTranslator translator;
    ASSERT_TRUE(translator.load(builtGerman())) << "the build compiles translation/ulmisynth_de.ts";
    for (const bool german : {false, true}) {
        if (german)
            QCoreApplication::installTranslator(&translator);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (german ? " in German" : ""));
            ulmitest::WarningRecorder warnings;
            value(ZeAudioFilePlayer::AudioFilesId)->setValue(double(rows.indexOf(c.name)));
            EXPECT_EQ(player->file(), nullptr);
            value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
            EXPECT_EQ(value(ZeAudioFilePlayer::PlayId)->value(), 0.0);
            ASSERT_EQ(warnings.count(), 1);
            EXPECT_EQ(warnings.warnings[0].title, german ? "Audiodatei" : "Audio file");
            EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                      QString(german ? "%1 wird nicht abgespielt. %2" : "%1 is not played. %2")
                          .arg(c.name, QString::fromUtf8(german ? c.german : c.english))
                          .toStdString());
        }
        // Sound left in a cut file, and a whole file, play without a word.
        for (const auto &[name, frames] : {std::pair<const char *, int64_t>{"h-partly.wav", block}, {"a.wav", 4 * block}}) {
            SCOPED_TRACE(name);
            ulmitest::WarningRecorder warnings;
            value(ZeAudioFilePlayer::AudioFilesId)->setValue(double(rows.indexOf(name)));
            ASSERT_NE(player->file(), nullptr);
            EXPECT_EQ(player->file()->frameCount(), frames);
            EXPECT_EQ(warnings.count(), 0);
        }
        if (german)
            QCoreApplication::removeTranslator(&translator);
    }
}

TEST_F(FilePlayer, AStartOnAnUnplayableFirstRowShowsNoBox)
{
    // The start loads the first row before there is a window: no box waits
    // there. Chosen afterwards, the row says why it does not play.
    folder.write("a.wav", QByteArray("RIFF"));
    ulmitest::WarningRecorder warnings;
    player->release();
    player = new ZeAudioFilePlayer;
    EXPECT_EQ(player->file(), nullptr);
    EXPECT_EQ(warnings.count(), 0);
    player->setRootPath(folder.path(""));
    EXPECT_EQ(player->file(), nullptr);
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_TRUE(warnings.warnings[0].text.startsWith("a.wav is not played."));
}


// The cycle is held past the lock's bound after it took the file, its
// reader and its buffer, while the window loads a file of two channels:
// the load waits out the bound and goes ahead, and the old file, reader and
// buffer are kept until the cycle and its step have ended. The sanitizer
// build reports any use of them freed.
TEST_F(FilePlayer, ACycleHeldPastTheLockUsesNothingFreed)
{
    makeFile("a.wav", 20 * block);
    const QString stereo = folder.path("b.wav");
    {
        ZeAudioFile *w = createAudioFile(stereo, nullptr);
        ASSERT_NE(w, nullptr);
        w->setChannelCount(2);
        w->setBitsPerSample(32);
        w->setSampleRate(48000.0);
        ASSERT_TRUE(w->create());
        Planar data(2, 4 * block, 0.5f);
        EXPECT_TRUE(w->writeFrames(data.p(), 0, 4 * block));
        EXPECT_TRUE(w->finishAndClose());
        w->release();
    }
    player->loadFile(folder.path("a.wav"));
    ASSERT_NE(player->file(), nullptr);
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    ASSERT_TRUE(cycle());

    fake.sys->tick();
    std::thread audio;
    {
        RateHold hold(fake.backend);
        audio = std::thread([this] { player->process(); });
        EXPECT_TRUE(hold.waitInside());
        player->loadFile(stereo);
        EXPECT_EQ(player->file()->channelCount(), 2);
        // The file, its reader and its buffer.
        EXPECT_EQ(player->retiredCount(), 3);
        hold.letGo();
        audio.join();
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return player->retiredCount() == 0; }, 10000));
    value(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    ASSERT_TRUE(cycle());
    EXPECT_EQ(out(0, 0), 0.5f);
    EXPECT_EQ(out(1, block - 1), 0.5f);
}
