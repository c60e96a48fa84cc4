// Spectrum samples: pitch-synchronous import of wave files, normalising,
// the sample file written and read back, and files that lie about their
// contents.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include <sys/stat.h>

#include "core/ZeObjectWatcher.h"
#include "core/ZeUtilities.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/support/SampleFiles.h"
#include "support/dialog_fakes.h"
#include "support/file_size_limit.h"
#include "support/planted_links.h"

using samplefiles::Header;
using samplefiles::Partial;

namespace {

class SpectrumSampleTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.path() + "/" + name; }

    // A mono or multi-channel tone of the given harmonics {number, amplitude}.
    QString tone(const QString &name, int rate, double seconds, double base,
                 std::vector<std::pair<int, double>> harmonics, int channels = 1)
    {
        // The length is rounded to whole samples: 0.5 s at 44100 Hz are 22050. Harmonic h sounds
        // at h x base, and the callback ignores its channel argument, so all channels carry the
        // same signal. The amplitudes are not scaled, so callers keep their sum below 1.
        const QString p = path(name);
        const int64_t frames = int64_t(std::llround(seconds * rate));
        EXPECT_TRUE(samplefiles::writeFloatWave(p, rate, channels, frames, [&](int64_t n, int) {
            double s = 0.0;
            for (const auto &[h, a] : harmonics)
                s += a * std::sin(2.0 * M_PI * h * base * double(n) / rate);
            return float(s);
        }));
        return p;
    }

    QTemporaryDir dir;
    ulmitest::ScriptedProgress progress;
};

// Adds magnitudes, so that partials of opposite sign do not cancel. normalize() measures a frame
// the same way: 0.5, -0.5 and 1.0 make 2.0.
double frameSum(const ZeSpectrum *s)
{
    double sum = 0.0;
    for (int i = 0; i < s->count(); ++i)
        sum += std::fabs(s->partialAt(i)->amplitude);
    return sum;
}

} // namespace

TEST_F(SpectrumSampleTest, NewSampleHeaderAndUseCount)
{
    // Other samples may be alive in the process, so the counts are compared with the figure at the
    // start.
    const int before = ZeObjectWatcher::instance()->count("ZeSpectrumSample");
    auto *s = new ZeSpectrumSample;
    EXPECT_EQ(ZeObjectWatcher::instance()->count("ZeSpectrumSample"), before + 1);
    const char *h = s->header().data();
    // The first eight bytes are the mark that load() looks for. Two doubles follow at offsets 8
    // and 16 and an integer at 24. The rest of the 1024 bytes has to be zero, so that a new header
    // has no leftover memory in it.
    EXPECT_EQ(QByteArray(h, 8), QByteArray("SSSample"));
    EXPECT_EQ(s->header().readDouble(8), 1024.0);
    EXPECT_EQ(s->header().readDouble(16), 1024.0);
    EXPECT_EQ(s->header().readInt(24), 1);
    for (int i = 28; i < 1024; ++i)
        ASSERT_EQ(h[i], 0) << "byte " << i;
    EXPECT_EQ(s->useCount(), 1);
    EXPECT_EQ(s->partialCount(), 0);
    EXPECT_EQ(s->frame(0, 0), nullptr);
    // The sample starts with one use. The pair of addRef() and release() returns to that, and only
    // the last release() deletes the object, which is why it is made with new and not on the
    // stack.
    s->addRef();
    s->release();
    EXPECT_EQ(ZeObjectWatcher::instance()->count("ZeSpectrumSample"), before + 1);
    s->release();
    EXPECT_EQ(ZeObjectWatcher::instance()->count("ZeSpectrumSample"), before);
}

TEST_F(SpectrumSampleTest, ImportFiguresAt110Hz)
{
    const QString wav = tone("a.wav", 44100, 1.0, 110.0, {{1, 0.5}});
    ZeSpectrumSample s;
    ASSERT_TRUE(s.importAudio(wav, 110.0, 64));
    // 44100 / 110 = 400.9 samples a period: frames of 512, resampled to
    // 512 x 110 = 56320 Hz; one second holds 110 periods, the last of them
    // incomplete once the first frame is taken: 109 frames.
    EXPECT_EQ(ZeSpectrumSample::importFrameSize(44100.0, 110.0), 512);
    EXPECT_EQ(s.frameCount(), 109);
    EXPECT_EQ(s.channelCount(), 1);
    EXPECT_EQ(s.partialCount(), 64);
    // One frame spans one period, and the two lines get there by different ways: directly from the
    // base, and as 512 samples at the resampled rate of 56320 Hz.
    EXPECT_DOUBLE_EQ(s.frameTime(), 1.0 / 110.0);
    EXPECT_DOUBLE_EQ(s.frameTime(), 512.0 / 56320.0);
    EXPECT_NEAR(s.duration(), 109.0 / 110.0, 1e-12);
    EXPECT_EQ(s.baseFrequency(), 110.0);
    EXPECT_EQ(s.name(), wav);
    EXPECT_EQ(s.peak(), 1.0);
    EXPECT_EQ(s.header().channelCount(), 1);
    EXPECT_EQ(s.header().partialCount(), 64);
    EXPECT_EQ(s.frame(0, 108)->frameTime(), 1.0 / 110.0);
    EXPECT_EQ(s.frame(0, 108)->baseFrequency(), 110.0);
    // 109 is one past the last index. A frame or channel outside the sample gives a null pointer,
    // below zero as well as above.
    EXPECT_EQ(s.frame(0, 109), nullptr);
    EXPECT_EQ(s.frame(-1, 0), nullptr);
    EXPECT_EQ(s.frame(0, -1), nullptr);
    EXPECT_EQ(s.frame(1, 0), nullptr);

    // The dialog: "Reading..." over the milliseconds of the sample, then
    // the normalising pass.
    ASSERT_GE(progress.dialogs.size(), 2);
    EXPECT_EQ(progress.dialogs[0].label, "Reading...");
    EXPECT_EQ(progress.dialogs[0].cancelText, "Abort");
    // 109 / 110 s are 990.9 ms, cut to 990. The dialog counts milliseconds but is updated once a
    // frame, hence the 109 values.
    EXPECT_EQ(progress.dialogs[0].maximum, int(109.0 / 110.0 * 1000.0));
    EXPECT_EQ(progress.dialogs[0].values.size(), 109);
    EXPECT_EQ(progress.dialogs[1].label, "Normalizing...");
}

TEST_F(SpectrumSampleTest, FrameSizeFollowsThePeriod)
{
    // The size is the period rounded up to a power of two, with 64 as the smallest. 44100 / 20 =
    // 2205 needs 4096, and 44100 / 11025 = 4 is raised to 64. 48000 / 750 is exactly 64 and stays,
    // while 48000 / 749 = 64.09 already needs 128.
    struct Case { double rate, base; int N; };
    for (const Case &c : {Case{44100, 20, 4096}, Case{44100, 110, 512}, Case{44100, 220.5, 256},
                          Case{44100, 11025, 64}, Case{48000, 750, 64}, Case{48000, 749, 128}})
        EXPECT_EQ(ZeSpectrumSample::importFrameSize(c.rate, c.base), c.N) << c.rate << " / " << c.base;
}

TEST_F(SpectrumSampleTest, ImportRefusesWhatItCannotAnalyse)
{
    const QString wav = tone("b.wav", 44100, 0.5, 110.0, {{1, 0.5}});
    // 0.015 s at 110 Hz hold 1.65 periods.
    const QString tooShort = tone("short.wav", 44100, 0.015, 110.0, {{1, 0.5}}); // under two periods
    const QString wide = tone("wide.wav", 44100, 0.1, 110.0, {{1, 0.5}}, 17);
    samplefiles::writeFile(path("broken.wav"), "RIFF....WAVEjunk");
    struct Case { QString file; double base; int n; };
    // The first six rows use a good file with one bad figure: a base out of range or not a number,
    // or a partial count above 2050 or too small. The other four use good figures with a file that
    // is too short, has 17 channels, is no wave file or does not exist. Each refusal thus has a
    // single cause.
    const std::vector<Case> cases = {
        {wav, 15000.0, 64},  {wav, 19.9, 64}, {wav, std::nan(""), 64}, {wav, 110.0, 2051},
        {wav, 110.0, 1},     {wav, 110.0, -3}, {tooShort, 110.0, 64},   {wide, 110.0, 64},
        {path("broken.wav"), 110.0, 64}, {path("missing.wav"), 110.0, 64},
    };
    for (const Case &c : cases) {
        ZeSpectrumSample s;
        // The sample is filled first, so that a refusal after the old frames were cleared would
        // show.
        ASSERT_TRUE(s.create(1, 3, 8, 0.01, 100.0));
        EXPECT_FALSE(s.importAudio(c.file, c.base, c.n)) << c.file.toStdString() << " " << c.base << " " << c.n;
        // A refused import leaves what the sample held.
        EXPECT_EQ(s.frameCount(), 3);
        EXPECT_EQ(s.partialCount(), 8);
    }
    ZeSpectrumSample ok;
    // The accepted side of the limits: 2050 partials pass where 2051 fail, and a base of 11025 Hz
    // passes where 15000 fails.
    EXPECT_TRUE(ok.importAudio(wav, 11025.0, 2050));

    // Twenty seconds at 11025 Hz with 2050 partials would need 3.6 GB of frames:
    // refused before anything is read or allocated.
    const QString twenty = path("twenty.wav");
    ASSERT_TRUE(samplefiles::writeFloatWave(twenty, 44100, 1, 44100 * 20, [](int64_t, int) { return 0.0f; }));
    ZeSpectrumSample big;
    // 20 s x 11025 frames a second are 220500 frames, and with 2050 partials of 8 bytes each that
    // makes about 3.6 thousand million bytes. The same file at 110 Hz with 8 partials needs only
    // 2199 frames, so it is the product that is refused and not the length of the file.
    EXPECT_FALSE(big.importAudio(twenty, 11025.0, 2050));
    EXPECT_TRUE(big.importAudio(twenty, 110.0, 8));
    EXPECT_EQ(big.frameCount(), 20 * 110 - 1);
    EXPECT_EQ(ok.partialCount(), 2050);
}

TEST_F(SpectrumSampleTest, CancelledImportFails)
{
    const QString wav = tone("c.wav", 44100, 0.5, 110.0, {{1, 0.5}});
    // Half a second at 110 Hz gives 54 frames, so a cancel after ten steps falls inside the
    // reading. The frames read by then must not be kept, nor the name set, or the sample would
    // pass for a complete import.
    progress.cancelAfter("Reading...", 10);
    ZeSpectrumSample s;
    EXPECT_FALSE(s.importAudio(wav, 110.0, 64));
    EXPECT_EQ(s.frameCount(), 0);
    EXPECT_TRUE(s.name().isEmpty());
}

TEST_F(SpectrumSampleTest, PartialsAboveHalfTheFrameStayEmpty)
{
    // 44100 / 220.5 = 200 samples a period: frames of 256 have 128 bins.
    const QString wav = tone("d.wav", 44100, 0.3, 220.5, {{1, 0.3}, {3, 0.2}});
    ZeSpectrumSample s;
    // More partials are asked for than the frames have bins. The count is still the 300 asked for,
    // and the partials from 128 on are filled with zeros.
    ASSERT_TRUE(s.importAudio(wav, 220.5, 300));
    ASSERT_GT(s.frameCount(), 10);
    for (int f = 0; f < s.frameCount(); ++f) {
        const ZeSpectrum *frame = s.frame(0, f);
        ASSERT_EQ(frame->count(), 300);
        for (int i = 128; i < 300; ++i) {
            ASSERT_EQ(frame->partialAt(i)->amplitude, 0.0f) << f << " " << i;
            ASSERT_EQ(frame->partialAt(i)->frequency, 0.0f) << f << " " << i;
        }
    }
    // Guards against an import that leaves everything empty, which would pass the loop above. In
    // an imported frame partial 1 is the first harmonic.
    EXPECT_GT(s.frame(0, 5)->partialAt(1)->amplitude, 0.1f);
}

TEST_F(SpectrumSampleTest, SteadyToneGivesItsHarmonics)
{
    // Harmonics two bins or more apart, so the window's spread of one does
    // not reach the bin of another.
    const double base = 125.0;
    // 5 and 9 both lie two bins from 7, which makes bin 7 the quiet one checked at the end.
    const std::vector<std::pair<int, double>> harmonics = {{2, 0.4}, {5, 0.2}, {9, 0.1}};
    const QString wav = tone("e.wav", 48000, 0.5, base, harmonics, 2);
    ZeSpectrumSample s;
    ASSERT_TRUE(s.importAudio(wav, base, 32));
    ASSERT_EQ(s.channelCount(), 2);
    ASSERT_GT(s.frameCount(), 20);
    double loudest = 0.0;
    for (int f = 0; f < s.frameCount(); ++f)
        loudest = std::max(loudest, frameSum(s.frame(0, f)));
    // Normalising brings the loudest frame to a sum of 1. Channel 0 is enough to find it, since
    // both channels carry the same tone.
    EXPECT_NEAR(loudest, 1.0, 1e-5);
    for (int c = 0; c < 2; ++c) {
        const ZeSpectrum *frame = s.frame(c, 20);
        const double a2 = frame->partialAt(2)->amplitude;
        ASSERT_GT(a2, 0.0);
        for (const auto &[h, a] : harmonics) {
            // Normalising scales all amplitudes by one unknown factor, so harmonics are compared
            // by their ratio to the second. The tolerance is two per cent of that ratio: the fifth
            // is expected at 0.2 / 0.4 = 0.5, give or take 0.01.
            EXPECT_NEAR(frame->partialAt(h)->amplitude / a2, a / 0.4, 0.02 * a / 0.4) << "harmonic " << h;
            EXPECT_NEAR(frame->partialAt(h)->frequency, h * base, 0.01 * h * base) << "harmonic " << h;
        }
        // A bin between harmonics that the window does not reach is quiet.
        EXPECT_LT(frame->partialAt(7)->amplitude, 0.01 * a2);
    }
}

TEST_F(SpectrumSampleTest, NormaliseMakesTheLoudestFrameSumToOne)
{
    ZeSpectrumSample s;
    ASSERT_TRUE(s.create(2, 4, 3, 0.01, 100.0));
    // The sums of magnitudes on channel 0 are 2.0, 0.3, 0 and 2.0, and on channel 1 4.0, 0, 0.2
    // and 1.0. One factor, 1/4, serves both channels, which keeps the balance between them.
    const float amps[2][4][3] = {{{0.5f, -0.5f, 1.0f}, {0.1f, 0.1f, 0.1f}, {0, 0, 0}, {2.0f, 0, 0}},
                                 {{4.0f, 0, 0}, {0, 0, 0}, {0.2f, 0, 0}, {0, 0, 1.0f}}};
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < 3; ++i)
                s.frame(c, f)->partialAt(i)->amplitude = amps[c][f][i];
    // A frame shorter than the sample's partial count is read to its end only.
    s.frame(1, 2)->resize(1);
    // Set again after resize(), so that the expected value does not depend on what resizing keeps.
    s.frame(1, 2)->partialAt(0)->amplitude = 0.2f;
    ASSERT_TRUE(s.normalize());
    // The loudest frame is channel 1, frame 0: 4.0.
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < s.frame(c, f)->count(); ++i)
                EXPECT_FLOAT_EQ(s.frame(c, f)->partialAt(i)->amplitude, amps[c][f][i] / 4.0f) << c << f << i;
    EXPECT_EQ(s.peak(), 1.0);

    ZeSpectrumSample silent;
    ASSERT_TRUE(silent.create(1, 3, 4, 0.01, 100.0));
    // A silent sample has no sum to divide by. Normalising still succeeds, and the zeros stay
    // zeros instead of turning into NaN.
    ASSERT_TRUE(silent.normalize());
    EXPECT_EQ(silent.peak(), 1.0);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(frameSum(silent.frame(0, f)), 0.0);

    ZeSpectrumSample empty;
    // Without frames there is no loudest one, and this counts as a failure, unlike silence.
    EXPECT_FALSE(empty.normalize());
}

TEST_F(SpectrumSampleTest, NormaliseCancelsOnlyBeforeScaling)
{
    ZeSpectrumSample s;
    ASSERT_TRUE(s.create(1, 10, 2, 0.01, 100.0));
    // Ten frames make two passes of ten steps each: steps 1 to 10 measure and 11 to 20 scale. A
    // cancel after 3 therefore falls in the first pass and one after 12 in the second.
    for (int f = 0; f < 10; ++f)
        s.frame(0, f)->partialAt(0)->amplitude = float(f + 1);

    progress.cancelAfter("Normalizing...", 3); // inside the measuring pass
    EXPECT_FALSE(s.normalize());
    // Measuring changes nothing, so a cancel there leaves the amplitudes as they were.
    EXPECT_EQ(s.frame(0, 9)->partialAt(0)->amplitude, 10.0f);

    progress.cancelAfter("Normalizing...", 12); // inside the scaling pass
    // Once scaling has begun, a cancel is ignored. Stopping halfway would leave some frames ten
    // times too loud against the others.
    EXPECT_TRUE(s.normalize());
    for (int f = 0; f < 10; ++f)
        EXPECT_FLOAT_EQ(s.frame(0, f)->partialAt(0)->amplitude, float(f + 1) / 10.0f);
}

TEST_F(SpectrumSampleTest, SaveAndLoadGiveTheSameSample)
{
    // One channel and sixteen, the most a file may have.
    for (int channels : {1, 16}) {
        ZeSpectrumSample s;
        ASSERT_TRUE(s.create(channels, 5, 7, 0.004, 250.0));
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < 5; ++f)
                for (int i = 0; i < 7; ++i)
                    *s.frame(c, f)->partialAt(i) = {float(std::sin(c * 7.0 + f * 3.0 + i)) * 0.7f,
                                                     float(250.0 * (i + 1) + c)};
        // The other amplitudes stay within 0.7, so this one sets the peak, and being negative it
        // shows that the peak is taken from the magnitude. The remainder picks channel 0 in a mono
        // sample and channel 3 in the other.
        s.frame(3 % channels, 2)->partialAt(4)->amplitude = -0.93f;
        const QString file = path(QString("round%1.sssamp").arg(channels));
        ASSERT_TRUE(s.save(file));
        // A partial takes 8 bytes, two 32-bit floats. Mono gives 1024 + 280 = 1304 bytes and
        // sixteen channels 1024 + 4480 = 5504.
        EXPECT_EQ(QFileInfo(file).size(), 1024 + 5 * channels * 7 * 8);

        ZeSpectrumSample back;
        ASSERT_TRUE(back.load(file));
        EXPECT_EQ(back.name(), file);
        ASSERT_EQ(back.channelCount(), channels);
        ASSERT_EQ(back.frameCount(), 5);
        EXPECT_EQ(back.partialCount(), 7);
        EXPECT_EQ(back.frameTime(), 0.004);
        EXPECT_EQ(back.baseFrequency(), 250.0);
        EXPECT_DOUBLE_EQ(back.duration(), 5 * 0.004);
        EXPECT_FLOAT_EQ(back.peak(), 0.93f);
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < 5; ++f)
                for (int i = 0; i < 7; ++i) {
                    // Exact equality, because the floats are stored as they are, without
                    // conversion or rounding.
                    ASSERT_EQ(back.frame(c, f)->partialAt(i)->amplitude, s.frame(c, f)->partialAt(i)->amplitude);
                    ASSERT_EQ(back.frame(c, f)->partialAt(i)->frequency, s.frame(c, f)->partialAt(i)->frequency);
                }
        // The file itself, read without the program's reader.
        const QByteArray bytes = samplefiles::readFile(file);
        // Reading the counts at fixed offsets fixes the layout itself. A writer and a reader that
        // moved a field together would still pass the round trip above.
        int32_t c32 = 0, p32 = 0, f32 = 0;
        memcpy(&c32, bytes.constData() + 64, 4);
        memcpy(&p32, bytes.constData() + 68, 4);
        memcpy(&f32, bytes.constData() + 72, 4);
        EXPECT_EQ(c32, channels);
        EXPECT_EQ(p32, 7);
        EXPECT_EQ(f32, 5);
    }
}

TEST_F(SpectrumSampleTest, SaveDialogAndEmptySamples)
{
    ZeSpectrumSample s;
    ASSERT_TRUE(s.create(1, 2, 3, 0.01, 100.0));
    {
        ulmitest::ScriptedFileChooser chooser({path("chosen.sssamp")});
        // An empty path makes save() ask for one. A cancelled chooser then counts as a failed
        // save.
        EXPECT_TRUE(s.save(QString()));
        ASSERT_EQ(chooser.requests.size(), 1);
        EXPECT_EQ(chooser.requests[0].kind, ZeFileDialogKind::SaveFile);
        EXPECT_EQ(chooser.requests[0].title, "Save Spectrum Sample");
        EXPECT_EQ(chooser.requests[0].filter, "*.sssamp");
        EXPECT_TRUE(QFile::exists(path("chosen.sssamp")));
    }
    {
        ulmitest::ScriptedFileChooser chooser; // cancelled
        EXPECT_FALSE(s.save(QString()));
    }
    ZeSpectrumSample empty;
    // A sample that was never created is refused, and no empty file is left behind for a later
    // load to stumble over.
    EXPECT_FALSE(empty.save(path("empty.sssamp")));
    EXPECT_FALSE(QFile::exists(path("empty.sssamp")));
}

TEST_F(SpectrumSampleTest, FailedSaveKeepsTheOldFile)
{
    const QString file = path("cache.sssamp");
    const QByteArray old = "the cache the user relies on";
    ASSERT_TRUE(samplefiles::writeFile(file, old));
    ZeSpectrumSample s;
    ASSERT_TRUE(s.create(1, 50, 3, 0.01, 100.0));

    {
        // 1024 + 50 * 3 * 8 bytes, all buffered to the end: the limit lets
        // the beginning reach the disk, not the last frames.
        FileSizeLimit limit(1500);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(s.save(file));
    }
    EXPECT_FALSE(s.saveError().isEmpty()) << "a save cut short says why";
    EXPECT_EQ(samplefiles::readFile(file), old);
    // Hidden files are listed too, so a temporary file left over from the broken save would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cache.sssamp"});

    // The sample has 50 frames, so the cancel comes in the middle of the writing. The old file
    // must survive this as well.
    progress.cancelAfter("Exporting...", 20);
    EXPECT_FALSE(s.save(file));
    EXPECT_EQ(samplefiles::readFile(file), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cache.sssamp"});

    // A folder that cannot be written.
    const QString locked = path("locked");
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Skipped for a user whose rights override the permissions, since the save would then succeed.
    if (!QFileInfo(locked).isWritable()) {
        EXPECT_FALSE(s.save(locked + "/x.sssamp"));
        EXPECT_FALSE(QFile::exists(locked + "/x.sssamp"));
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

int g_sampleSyncError = 0;
// Takes the place of the sync through setSyncHook() and returns the error number stored above; 0
// stands for success. A plain function cannot capture anything, so the number has to travel in a
// global.
int failSampleSync(int)
{
    return g_sampleSyncError;
}

TEST_F(SpectrumSampleTest, AFailedSaveKeepsTheOldFileAndTellsTheFailedCallsError)
{
    const QString file = path("cache.sssamp");
    const QByteArray old = "the cache the user relies on";
    ASSERT_TRUE(samplefiles::writeFile(file, old));
    struct Case
    {
        const char *name;
        int frames; // 24 bytes each: past Qt's 16 KiB buffer, a write fails halfway
        int syncError;
        const char *reason;
    } const cases[] = {
        {"sync fails", 50, EIO, "the disk reported an input/output error"},
        {"sync finds the disk full", 50, ENOSPC, "the disk is full"},
        {"last flush past the limit", 50, 0, "the file-size limit of this session (ulimit -f) was reached"},
        {"a write halfway past the limit", 2000, 0, "the file-size limit of this session (ulimit -f) was reached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZeSpectrumSample s;
        ASSERT_TRUE(s.create(1, c.frames, 3, 0.01, 100.0));
        bool saved = true;
        {
            // Where the sync is to fail, the limit is a megabyte and stays out of the way.
            // Otherwise it is 1500 bytes and the sync would succeed.
            FileSizeLimit limit(c.syncError ? (1 << 20) : 1500);
            ASSERT_TRUE(limit.ok());
            g_sampleSyncError = c.syncError;
            // Installed for this one save and taken out before anything is checked. The ASSERT on
            // the limit comes earlier, so a test that stops there leaves no hook behind.
            setSyncHook(failSampleSync);
            saved = s.save(file);
            setSyncHook(nullptr);
        }
        EXPECT_FALSE(saved);
        // The reason must belong to the call that failed. Calls made while cleaning up can change
        // the system's error number, so it has to be kept from the moment of the failure.
        EXPECT_EQ(s.saveError().toStdString(), c.reason);
        EXPECT_EQ(samplefiles::readFile(file), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cache.sssamp"});
    }
}

TEST_F(SpectrumSampleTest, SaveNeverWritesThroughALink)
{
    // A sample file is often a cache whose path the user did not choose:
    // whatever a link there points at stays as it was.
    ZeSpectrumSample s;
    ASSERT_TRUE(s.create(1, 4, 3, 0.01, 100.0));
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const QString file = path(QString("linked%1.sssamp").arg(++row));
        const ulmitest::PlantedLink link = ulmitest::plantLink(kind, file, path(QString("outside%1").arg(row)));
        SCOPED_TRACE(link.name());
        bool saved = true;
        {
            // The watch covers only the save. Opening a FIFO for writing can block until someone
            // reads it, and the watch tells whether the save got stuck there.
            ulmitest::FifoWatch watch(link.target);
            saved = s.save(file);
            EXPECT_FALSE(watch.fired()) << "the save waited on the FIFO";
        }
        // At this level a link is refused outright. Asking for another name is left to the
        // player's save button.
        EXPECT_FALSE(saved);
        EXPECT_FALSE(s.saveError().isEmpty()) << "a refused save says why";
        EXPECT_TRUE(ulmitest::leftAlone(link));
    }
    // Chosen in the dialog, the same.
    const ulmitest::PlantedLink chosen =
        ulmitest::plantLink(ulmitest::Planted::LinkToOutsideFile, path("chosen.sssamp"), path("outside-chosen"));
    ulmitest::ScriptedFileChooser chooser({chosen.path});
    EXPECT_FALSE(s.save(QString()));
    EXPECT_TRUE(ulmitest::leftAlone(chosen));
    ASSERT_TRUE(s.save(path("plain.sssamp")));
    // A save that succeeds clears the reason kept from the refusals before it.
    EXPECT_TRUE(s.saveError().isEmpty());
}

TEST_F(SpectrumSampleTest, LoadGivesUnsetFrequenciesTheirHarmonic)
{
    Header h;
    h.baseFrequency = 100.0;
    h.partials = 6;
    h.frames = 1;
    // Partials 4 and 5 have no usable frequency, one zero and one negative. They get (i + 1) x
    // 100, so 500 and 600 Hz, while the positive figures stay as stored.
    std::vector<Partial> body = {{0.1f, 100}, {0.1f, 200}, {0.1f, 300}, {0.1f, 400}, {0.2f, 0}, {0.1f, -5}};
    ASSERT_TRUE(samplefiles::writeFile(path("zero.sssamp"), samplefiles::sampleFile(h, body)));
    ZeSpectrumSample s;
    ASSERT_TRUE(s.load(path("zero.sssamp")));
    EXPECT_EQ(s.frame(0, 0)->partialAt(4)->frequency, 500.0f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(5)->frequency, 600.0f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(3)->frequency, 400.0f);
    EXPECT_EQ(s.frame(0, 0)->baseFrequency(), 100.0);

    // Without a base frequency the zero stays; a NaN amplitude plays as silence.
    h.baseFrequency = 0.0;
    body[2].amplitude = std::numeric_limits<float>::quiet_NaN();
    body[1].amplitude = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(samplefiles::writeFile(path("nobase.sssamp"), samplefiles::sampleFile(h, body)));
    ASSERT_TRUE(s.load(path("nobase.sssamp")));
    EXPECT_EQ(s.frame(0, 0)->partialAt(4)->frequency, 0.0f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(2)->amplitude, 0.0f);
    // Infinity is silenced like NaN. Either of them would spoil each sum it entered.
    EXPECT_EQ(s.frame(0, 0)->partialAt(1)->amplitude, 0.0f);
}

TEST_F(SpectrumSampleTest, HarmonicsBeyondWhatAFloatHoldsAreZero)
{
    // Unset frequencies take (i + 1) x base; past the float range they stay 0.
    const float top = std::numeric_limits<float>::max();
    // The largest float is about 3.4e38. With base 1e38 the first three harmonics fit and the
    // fourth, 4e38, does not. With the largest float as base only the first fits. With the largest
    // double the product already overflows as a double, and that too has to end as 0 and not as
    // infinity.
    const struct
    {
        double base;
        std::vector<float> expected;
    } cases[] = {
        {1e300, {0.0f, 0.0f, 0.0f, 0.0f}},
        {std::numeric_limits<double>::max(), {0.0f, 0.0f, 0.0f, 0.0f}},
        {1e38, {1e38f, 2e38f, 3e38f, 0.0f}},
        {double(top), {top, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        Header h;
        h.baseFrequency = c.base;
        h.partials = 4;
        h.frames = 1;
        ASSERT_TRUE(samplefiles::writeFile(path("high.sssamp"), samplefiles::sampleFile(h, std::vector<Partial>(4, {0.5f, 0.0f}))));
        ZeSpectrumSample s;
        ASSERT_TRUE(s.load(path("high.sssamp")));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s.frame(0, 0)->partialAt(i)->frequency, c.expected[size_t(i)]) << i;
            // Only the frequency is given up. The amplitude stays as the file has it.
            EXPECT_EQ(s.frame(0, 0)->partialAt(i)->amplitude, 0.5f);
        }
    }
}

TEST_F(SpectrumSampleTest, BodiesAreLittleEndianOnEveryMachine)
{
    // One frame of two partials as the bytes of a stored file:
    // {0.5, 440 Hz} and {0.25, 880 Hz}, each float32 little-endian.
    const QByteArray body = QByteArray::fromHex("0000003f" "0000dc43" "0000803e" "00005c44");
    Header h;
    h.baseFrequency = 440.0;
    h.partials = 2;
    h.frames = 1;
    const QString stored = path("stored.sssamp");
    // The body comes from literal bytes and not from floats in memory. Floats written by the test
    // itself would follow the machine's own byte order and hide a reader that does the same.
    ASSERT_TRUE(samplefiles::writeFile(stored, samplefiles::headerBytes(h) + body));
    ZeSpectrumSample s;
    ASSERT_TRUE(s.load(stored));
    EXPECT_EQ(s.frame(0, 0)->partialAt(0)->amplitude, 0.5f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(0)->frequency, 440.0f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(1)->amplitude, 0.25f);
    EXPECT_EQ(s.frame(0, 0)->partialAt(1)->frequency, 880.0f);

    const QString saved = path("saved.sssamp");
    ASSERT_TRUE(s.save(saved));
    const QByteArray bytes = samplefiles::readFile(saved);
    ASSERT_EQ(bytes.size(), 1024 + body.size());
    // Saving has to give back the very bytes that were loaded, which checks the writer's byte
    // order apart from the reader's.
    EXPECT_EQ(bytes.mid(1024).toHex(), body.toHex());
}

TEST_F(SpectrumSampleTest, HostileHeadersAreRefused)
{
    static const double nan = std::nan("");
    static const double inf = std::numeric_limits<double>::infinity();
    // bodyPartials is the number of partials really in the file. Eight match the default header of
    // 1 channel, 4 partials and 2 frames.
    struct Case { const char *what; Header h; int bodyPartials; };
    // Starts from a header that would load and changes it, so that a refusal can be put down to
    // the fields named in the row.
    auto with = [](auto change) { Header h; change(h); return h; };
    // The rows with 17 channels and 2051 partials bring a body long enough for their figures, so
    // the limit itself refuses them and not a missing body. "short body" claims 3 x 4 = 12
    // partials and has 8. In "huge everything" the product of the counts does not fit in 32 bits,
    // so a size worked out in that width could wrap to a small number and pass.
    const std::vector<Case> cases = {
        {"magic", with([](Header &h) { h.magic = "SSSampl_"; }), 8},
        {"no channels", with([](Header &h) { h.channels = 0; }), 8},
        {"17 channels", with([](Header &h) { h.channels = 17; }), 8 * 17},
        {"negative channels", with([](Header &h) { h.channels = -1; }), 8},
        {"no partials", with([](Header &h) { h.partials = 0; }), 8},
        {"2051 partials", with([](Header &h) { h.partials = 2051; h.frames = 1; }), 2051},
        {"negative partials", with([](Header &h) { h.partials = -4; }), 8},
        {"huge partials", with([](Header &h) { h.partials = 0x7fffffff; }), 8},
        {"negative frames", with([](Header &h) { h.frames = -2; }), 8},
        {"huge frames", with([](Header &h) { h.frames = 0x7fffffff; }), 8},
        {"huge everything", with([](Header &h) { h.channels = 16; h.partials = 2050; h.frames = 0x7fffffff; }), 8},
        {"short body", with([](Header &h) { h.frames = 3; }), 8},
        {"NaN frame time", with([](Header &h) { h.frameTime = nan; }), 8},
        {"zero frame time", with([](Header &h) { h.frameTime = 0.0; }), 8},
        {"negative frame time", with([](Header &h) { h.frameTime = -0.01; }), 8},
        {"infinite frame time", with([](Header &h) { h.frameTime = inf; }), 8},
        {"NaN base", with([](Header &h) { h.baseFrequency = nan; }), 8},
        {"infinite base", with([](Header &h) { h.baseFrequency = -inf; }), 8},
    };
    for (const Case &c : cases) {
        const QString file = path("hostile.sssamp");
        std::vector<Partial> body(size_t(c.bodyPartials), Partial{0.5f, 200.0f});
        ASSERT_TRUE(samplefiles::writeFile(file, samplefiles::sampleFile(c.h, body)));
        ZeSpectrumSample s;
        ASSERT_TRUE(s.create(1, 2, 5, 0.02, 50.0));
        EXPECT_FALSE(s.load(file)) << c.what;
        // The sample held other figures before, and all of them have to survive. The header must
        // therefore be checked before anything is taken over from it.
        EXPECT_EQ(s.frameCount(), 2) << c.what;
        EXPECT_EQ(s.partialCount(), 5) << c.what;
        EXPECT_EQ(s.frameTime(), 0.02) << c.what;
    }
    // A header alone, truncated, or nothing at all.
    for (const QByteArray &bytes : {samplefiles::headerBytes(Header()).left(1000), QByteArray()}) {
        // 1000 bytes begin like a good header but end before its 1024th byte.
        samplefiles::writeFile(path("trunc.sssamp"), bytes);
        ZeSpectrumSample s;
        EXPECT_FALSE(s.load(path("trunc.sssamp")));
    }
    ZeSpectrumSample s;
    EXPECT_FALSE(s.load(path("absent.sssamp")));
}

TEST_F(SpectrumSampleTest, EdgesOfWhatLoads)
{
    // No frames: channels without frames, and the frame time need not be set.
    Header h;
    h.frames = 0;
    // A frame time of 0 is refused when there are frames, as the test above shows. Without frames
    // nothing is timed by it, and the file loads.
    h.frameTime = 0.0;
    ASSERT_TRUE(samplefiles::writeFile(path("none.sssamp"), samplefiles::sampleFile(h, {})));
    ZeSpectrumSample s;
    ASSERT_TRUE(s.load(path("none.sssamp")));
    EXPECT_EQ(s.channelCount(), 1);
    EXPECT_EQ(s.frameCount(), 0);
    // The header names 4 partials, but the count is 0 while there is no frame to hold them.
    EXPECT_EQ(s.partialCount(), 0);
    EXPECT_EQ(s.duration(), 0.0);

    // Any suffix is read as a sample file when it carries the header.
    Header g;
    ASSERT_TRUE(samplefiles::writeFile(path("x.pvx"), samplefiles::sampleFile(g, std::vector<Partial>(8))));
    EXPECT_TRUE(s.load(path("x.pvx")));
    // Long enough to contain a header, so it is the content that is refused and not the length.
    ASSERT_TRUE(samplefiles::writeFile(path("y.pvx"), QByteArray(2000, 'p')));
    EXPECT_FALSE(s.load(path("y.pvx")));

    // Trailing bytes beyond the body are ignored.
    QByteArray longer = samplefiles::sampleFile(g, std::vector<Partial>(8));
    // The body may be longer than the header says, but not shorter.
    longer.append(100, 'z');
    ASSERT_TRUE(samplefiles::writeFile(path("long.sssamp"), longer));
    EXPECT_TRUE(s.load(path("long.sssamp")));
}

TEST_F(SpectrumSampleTest, LoadReadsOnlyARegularFileWithinItsBound)
{
    Header h; // 1 channel, 4 partials, 2 frames: 1024 + 2 x 4 x 8 bytes
    const QString file = path("bounded.sssamp");
    ASSERT_TRUE(samplefiles::writeFile(file, samplefiles::sampleFile(h, std::vector<Partial>(8))));
    const qint64 size = 1024 + 2 * 4 * 8;
    ASSERT_EQ(QFileInfo(file).size(), size);
    ZeSpectrumSample s;
    // The bound is inclusive: a file of exactly 1088 bytes passes with 1088 and fails with 1087.
    EXPECT_TRUE(s.load(file, size));
    EXPECT_TRUE(s.load(file));
    ZeSpectrumSample refused;
    EXPECT_FALSE(refused.load(file, size - 1));
    EXPECT_EQ(refused.channelCount(), 0) << "nothing of it read";

    // A FIFO without a writer held the load in its open for ever.
    const QString fifo = path("fifo.sssamp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        // An ordinary open for reading waits until a writer appears, and none ever comes here. The
        // watch keeps a load that does wait from hanging the whole test run, and reports it.
        ulmitest::FifoWatch watch(fifo, 5000);
        EXPECT_FALSE(s.load(fifo));
        EXPECT_FALSE(watch.fired()) << "the load waited on the FIFO";
    }
    EXPECT_FALSE(s.load(dir.path()));
    // s still holds the two frames of the file loaded at the top, although a FIFO and a folder
    // were refused since.
    EXPECT_EQ(s.frameCount(), 2) << "a refused load leaves the sample as it was";
}

TEST_F(SpectrumSampleTest, ImportedFileSizeIsWhatTheSavedImportHolds)
{
    // At 220 Hz and 44100 Hz a frame is one period: trunc(seconds x 220 - 1)
    // frames of 64 partials x 8 bytes per channel after the 1024-byte header.
    const struct
    {
        const char *name;
        double seconds;
        int channels;
        qint64 bytes;
    } cases[] = {
        {"mono.wav", 1.0, 1, 1024 + 219 * 64 * 8},
        {"stereo.wav", 0.5, 2, 1024 + 109 * 2 * 64 * 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = tone(c.name, 44100, c.seconds, 220.0, {{1, 0.5}}, c.channels);
        // The size is asked for before the import, from the wave file alone, and then compared
        // with the file the import really gives.
        EXPECT_EQ(ZeSpectrumSample::importedFileSize(wav, 220.0, 64), c.bytes);
        ZeSpectrumSample s;
        ASSERT_TRUE(s.importAudio(wav, 220.0, 64));
        ASSERT_TRUE(s.save(path(QString(c.name) + ".sssamp")));
        EXPECT_EQ(QFileInfo(path(QString(c.name) + ".sssamp")).size(), c.bytes);
    }
    // 0.005 s at 220 Hz are 1.1 periods. An import would refuse this, so there is no size to tell,
    // and -1 cannot be mistaken for one.
    const QString wav = tone("short.wav", 44100, 0.005, 220.0, {{1, 0.5}});
    EXPECT_EQ(ZeSpectrumSample::importedFileSize(wav, 220.0, 64), -1) << "shorter than two periods";
    // mono.wav is still there from the loop above, so this -1 comes from the base of 15000 Hz. The
    // one after it comes from the missing file.
    EXPECT_EQ(ZeSpectrumSample::importedFileSize(path("mono.wav"), 15000.0, 64), -1);
    EXPECT_EQ(ZeSpectrumSample::importedFileSize(path("missing.wav"), 220.0, 64), -1);
}

TEST_F(SpectrumSampleTest, ReanalyseReplacesFramesOnlyOnSuccess)
{
    const QString wav = tone("r.wav", 44100, 0.4, 110.0, {{1, 0.5}, {2, 0.25}});
    ZeSpectrumSample s;
    ASSERT_TRUE(s.importAudio(wav, 110.0, 64));
    int replaced = 0;
    QObject::connect(&s, &ZeSpectrumSample::framesReplaced, [&] { ++replaced; });
    const int dialogs = progress.dialogs.size();
    // The same figures as the import: the call succeeds without reading the file, which shows in
    // the number of dialogs staying the same.
    EXPECT_TRUE(s.reanalyse(110.0, 64)); // nothing to do
    EXPECT_EQ(progress.dialogs.size(), dialogs);
    EXPECT_TRUE(s.reanalyse(220.0, 32));
    EXPECT_EQ(s.partialCount(), 32);
    EXPECT_EQ(s.baseFrequency(), 220.0);
    // One signal for the whole replacement, and none for the call that had nothing to do. Whoever
    // keeps pointers to frames has to drop them on it.
    EXPECT_EQ(replaced, 1);

    // The frames are worked out again from the wave file under the sample's name, so without that
    // file the call must fail. The old frames stay and no signal is sent, since nothing was
    // replaced.
    QFile::remove(wav);
    EXPECT_FALSE(s.reanalyse(110.0, 64));
    EXPECT_EQ(s.partialCount(), 32);
    EXPECT_EQ(replaced, 1);

    ZeSpectrumSample loaded;
    ASSERT_TRUE(loaded.create(1, 2, 3, 0.01, 100.0));
    ASSERT_TRUE(loaded.save(path("l.sssamp")));
    ASSERT_TRUE(loaded.load(path("l.sssamp")));
    // The figures are the ones the sample already has, and yet the call fails. The shortcut for
    // unchanged figures does not cover a sample that came from a sample file, which has no audio
    // to analyse.
    EXPECT_FALSE(loaded.reanalyse(100.0, 3)); // not a wave file
}
