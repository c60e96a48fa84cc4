// The spectrum player: position, loop and frame hand-out checked against
// positions worked out by hand, the buttons, the node properties, and the
// sample changing hands.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "audio/ZeAudioGraph.h"
#include "core/ZeObjectWatcher.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/support/ChainHarness.h"
#include "spectral/support/SampleFiles.h"
#include "support/dialog_fakes.h"
#include "support/planted_links.h"
#include "support/window_language.h"

namespace {

// A sample whose frame f, channel c, partial i has amplitude
// 100 c + f + 1 and frequency (i + 1) x base + f.
ZeSpectrumSample *numberedSample(int channels, int frames, int partials, double frameTime, double base)
{
    // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros need a function that returns
    // void. The new sample carries one use, which belongs to the caller. The tests hand it on to a
    // player, and the player gives it up.
    auto *s = new ZeSpectrumSample;
    EXPECT_TRUE(s->create(channels, frames, partials, frameTime, base));
    // With base 100, channel 1, frame 5, partial 2 holds amplitude 106 and frequency 305, so one
    // figure tells which channel and frame a spectrum came from. That holds up to 100 frames a
    // channel: frame 100 of channel 0 has the same amplitude as frame 0 of channel 1, so the
    // longer samples here are mono.
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < partials; ++i)
                *s->frame(c, f)->partialAt(i) = {float(100 * c + f + 1), float((i + 1) * base + f)};
    return s;
}

class SpectrumPlayerTest : public ::testing::Test
{
protected:
    // The working folder belongs to the whole process and the save tests change it. TearDown()
    // puts it back before the fixture's members are destroyed, so the process has left the
    // temporary folder by the time that is deleted.
    void SetUp() override { previousDir = QDir::currentPath(); }
    void TearDown() override { QDir::setCurrent(previousDir); }

    // Runs one cycle.
    void cycle(ZeSpectrumPlayer &p)
    {
        // One call is one tick and one process(), so a test counts cycles by counting calls. At
        // 48000 Hz and blocks of 512 a cycle lasts 512 / 48000 = 0.010667 s.
        harness->tick();
        p.process();
    }
    // The assignment builds the new harness while the old one still exists, and destroys the old
    // one afterwards. The test that needs another block size calls this before it makes its
    // player.
    void useHarness(double rate, int block) { harness = std::make_unique<CycleHarness>(rate, block); }
    QString path(const QString &name) const { return dir.path() + "/" + name; }
    QString wave(const QString &name)
    {
        // 8820 samples at 44100 Hz are 0.2 s, or 22 periods of 110 Hz. That is well over the two
        // periods an import needs, and short enough to analyse quickly.
        samplefiles::writeFloatWave(path(name), 44100, 1, 8820, [](int64_t n, int) {
            return float(0.5 * std::sin(2.0 * M_PI * 110.0 * double(n) / 44100.0));
        });
        return path(name);
    }

    std::unique_ptr<CycleHarness> harness = std::make_unique<CycleHarness>(48000.0, 512);
    QTemporaryDir dir;
    QString previousDir;
    ulmitest::ScriptedProgress progress;
};

} // namespace

TEST_F(SpectrumPlayerTest, ValuesAndNames)
{
    ZeSpectrumPlayer p;
    EXPECT_EQ(p.typeName(), "ZeSpectrumPlayer");
    EXPECT_EQ(p.name(), "Spectrum Player");
    EXPECT_TRUE(p.producesSpectrum());
    struct V { const char *name; int id; double def; };
    // The ids leave out 11006 and 11009. Those belong to the load and save buttons, which have
    // accessors of their own and are not among the eight listed values.
    const V expected[] = {{"speed", 11000, 0.75},     {"offset", 11001, 0.0},      {"loopStart", 11002, 0.0},
                          {"loopEnd", 11003, 0.5},    {"loopActive", 11004, 0.0},  {"speedEnabled", 11005, 1.0},
                          {"numPartials", 11007, 64}, {"baseFrequency", 11008, 220}};
    ASSERT_EQ(p.values().size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.values()[i]->name(), expected[i].name);
        EXPECT_EQ(p.values()[i]->id(), expected[i].id);
        EXPECT_EQ(p.values()[i]->value(), expected[i].def);
    }
    EXPECT_EQ(p.valueById(11007)->text(), "64");
    EXPECT_EQ(p.valueById(11008)->text(), "220");
    EXPECT_EQ(p.loadValue()->id(), 11006);
    EXPECT_EQ(p.saveValue()->id(), 11009);
    // valueById() does not find the load button, so code that wants it has to go through
    // loadValue().
    EXPECT_EQ(p.valueById(11006), nullptr);
    EXPECT_FALSE(p.hasSpectrum(0));
    EXPECT_EQ(p.currentSpectrum(0), nullptr);

    // The second constructor argument becomes the text of the base frequency field, with its
    // decimals kept.
    ZeSpectrumPlayer odd(nullptr, 123.25);
    EXPECT_EQ(odd.valueById(11008)->text(), "123.25");
}

TEST_F(SpectrumPlayerTest, PositionMovesByTheSpeed)
{
    const double step = 512.0 / 48000.0;
    struct Case { double speed, enabled, offset, perCycle; };
    // Speed 0.5 stands still, 0.75 plays forwards at normal pace, 1.0 at double pace and 0.25
    // backwards at normal pace. With speedEnabled at 0 the same 0.25 is expected to run forwards
    // at 0.75 of a step. The backward case starts in the middle so that ten cycles, about 0.107 s,
    // do not reach the start.
    for (const Case &c : {Case{0.75, 1, 0.0, step}, Case{0.25, 1, 0.5, -step}, Case{0.5, 1, 0.25, 0.0},
                          Case{1.0, 1, 0.0, 2 * step}, Case{0.25, 0, 0.0, 0.75 * step}}) {
        ZeSpectrumPlayer p(numberedSample(1, 200, 4, 0.01, 100.0));
        p.valueById(ZeSpectrumPlayer::SpeedId)->setValue(c.speed);
        p.valueById(ZeSpectrumPlayer::SpeedEnabledId)->setValue(c.enabled);
        // The offset is a fraction of the duration: 200 frames of 0.01 s make 2.0 s, so 0.5 means
        // 1.0 s. It is set before restart(), which takes the starting position from it.
        p.valueById(ZeSpectrumPlayer::OffsetId)->setValue(c.offset);
        p.restart();
        EXPECT_TRUE(p.isPlaying());
        for (int k = 1; k <= 10; ++k) {
            cycle(p);
            // The first cycle after restart() already moves the position, so cycle k stands k
            // steps past the offset, not k - 1.
            EXPECT_NEAR(p.playPosition(), c.offset * 2.0 + k * c.perCycle, 1e-12) << c.speed << " cycle " << k;
            EXPECT_NEAR(p.framePosition(), p.playPosition() / 0.01, 1e-9);
        }
    }
}

TEST_F(SpectrumPlayerTest, PositionStaysInsideTheSample)
{
    ZeSpectrumPlayer p(numberedSample(1, 10, 4, 0.01, 100.0)); // 0.1 s
    p.valueById(ZeSpectrumPlayer::SpeedId)->setValue(1.0);
    p.restart();
    // Twenty cycles at double pace would cover about 0.43 s, four times the length of the sample,
    // so the position has to be held at the end.
    for (int k = 0; k < 20; ++k)
        cycle(p);
    EXPECT_DOUBLE_EQ(p.playPosition(), 0.1);
    // The two positions stop at different limits. The time stops at the full duration of 0.1 s,
    // which would be frame 10, while the frame position stops at 9, the last index that exists.
    EXPECT_DOUBLE_EQ(p.framePosition(), 9.0);
    // Speed 0 runs backwards at double pace, 0.0213 s a cycle. From 0.1 s the start is reached in
    // the fifth cycle, and the remaining ones check that the position does not go below zero.
    p.valueById(ZeSpectrumPlayer::SpeedId)->setValue(0.0);
    for (int k = 0; k < 20; ++k)
        cycle(p);
    EXPECT_EQ(p.playPosition(), 0.0);
}

TEST_F(SpectrumPlayerTest, LoopLandsBackInsideTheLoop)
{
    // Blocks of 960 at 48 kHz: 0.02 s a cycle.
    useHarness(48000.0, 960);
    ZeSpectrumPlayer p(numberedSample(1, 200, 4, 0.01, 100.0)); // 2.0 s
    // Loop points are fractions of the duration too: 0.25 and 0.5 of 2.0 s give a loop from 0.5 to
    // 1.0 s. The speed keeps its default, so each cycle moves 0.02 s forwards.
    p.valueById(ZeSpectrumPlayer::LoopStartId)->setValue(0.25);
    p.valueById(ZeSpectrumPlayer::LoopEndId)->setValue(0.5);
    p.valueById(ZeSpectrumPlayer::LoopActiveId)->setValue(1.0);
    p.valueById(ZeSpectrumPlayer::OffsetId)->setValue(0.485); // 0.97 s
    p.restart();
    cycle(p);
    EXPECT_NEAR(p.playPosition(), 0.99, 1e-12);
    cycle(p);
    // 0.99 + 0.02 = 1.01 passes the loop end at 1.0. The position lands on the loop start plus a
    // whole step, 0.5 + 0.02, and not on the start plus the overshoot, which would give 0.51. The
    // backward case below follows the same rule from the loop end.
    EXPECT_NEAR(p.playPosition(), 0.52, 1e-12);

    // Backwards over the loop start: 0.51 s - 0.02 s wraps to 1.0 - 0.02.
    EXPECT_NEAR(ZeSpectrumPlayer::advance(0.51, -1.0, 0.02, 2.0, true, 0.25, 0.5), 0.98, 1e-12);
    // Without looping, or with an empty loop, the position runs on.
    EXPECT_NEAR(ZeSpectrumPlayer::advance(0.99, 1.0, 0.02, 2.0, false, 0.25, 0.5), 1.01, 1e-12);
    // Start and end are equal here, so there is no stretch to wrap into and the loop is ignored
    // although it is switched on.
    EXPECT_NEAR(ZeSpectrumPlayer::advance(0.99, 1.0, 0.02, 2.0, true, 0.5, 0.5), 1.01, 1e-12);
    // A position that is not a number starts again at 0. Otherwise it would stay NaN through each
    // later addition.
    EXPECT_EQ(ZeSpectrumPlayer::advance(std::nan(""), 1.0, 0.02, 2.0, false, 0, 0), 0.0);
}

TEST_F(SpectrumPlayerTest, FramesBlendAroundThePosition)
{
    ZeSpectrumPlayer p(numberedSample(2, 20, 3, 0.01, 100.0)); // 0.2 s
    p.valueById(ZeSpectrumPlayer::SpeedId)->setValue(0.5);      // standing still
    p.valueById(ZeSpectrumPlayer::OffsetId)->setValue(0.265);  // 0.053 s: frame position 5.3
    p.restart();
    cycle(p);
    ASSERT_NEAR(p.framePosition(), 5.3, 1e-9);
    for (int c = 0; c < 2; ++c) {
        // Frames 4 and 5 (amplitudes 5 and 6 on channel 0) by 0.7 and 0.3.
        const ZeSpectrum *s = p.currentSpectrum(c);
        // The blend lies one frame behind the position: 5.3 mixes frames 4 and 5, not 5 and 6,
        // with the fraction 0.3 as the weight of the later one. Channel 0 gets 5.3 and channel 1
        // 105.3, and partial 2 gets the frequency 304.3.
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->count(), 3);
        EXPECT_NEAR(s->partialAt(0)->amplitude, 100 * c + 0.7 * 5 + 0.3 * 6, 1e-4);
        EXPECT_NEAR(s->partialAt(2)->frequency, 300 + 0.7 * 4 + 0.3 * 5, 1e-3);
        EXPECT_EQ(s->baseFrequency(), 100.0);
    }
    // Each channel needs a spectrum of its own. With a shared one, blending the second channel
    // would overwrite the first.
    EXPECT_NE(p.currentSpectrum(0), p.currentSpectrum(1));

    // 1.7 lies before the second frame: a plain copy of frame 0.
    p.valueById(ZeSpectrumPlayer::OffsetId)->setValue(0.085);
    p.restart();
    cycle(p);
    ASSERT_NEAR(p.framePosition(), 1.7, 1e-9);
    // An exact comparison is possible because frame 0 is copied, not weighted: a blend by 0.7
    // would have moved the amplitude away from 1.
    EXPECT_EQ(p.currentSpectrum(0)->partialAt(0)->amplitude, 1.0f);

    // A note an octave above the base doubles every frequency.
    p.noteOn(200.0, 1.0, 0);
    cycle(p);
    EXPECT_DOUBLE_EQ(p.pitchFactor(), 2.0);
    EXPECT_EQ(p.noteFrequency(), 200.0);
    EXPECT_EQ(p.currentSpectrum(0)->partialAt(1)->frequency, 400.0f);
    EXPECT_EQ(p.currentSpectrum(0)->baseFrequency(), 200.0);
    p.pitchBend(0.6); // a tenth of the base up
    // The bend is added in units of the sample's base: 200 Hz plus a tenth of 100 Hz is 210 Hz,
    // hence 2.1. A tenth of the note would have given 2.2.
    EXPECT_DOUBLE_EQ(p.pitchFactor(), 2.1);
    p.pitchBend(std::nan(""));
    // A bend that is not a number is ignored, and the factor of the last good one stays.
    EXPECT_DOUBLE_EQ(p.pitchFactor(), 2.1);
}

TEST_F(SpectrumPlayerTest, ChannelsAndExplicitFrames)
{
    ZeSpectrumPlayer p(numberedSample(1, 200, 3, 0.01, 100.0));
    p.restart();
    cycle(p);
    // A mono sample answers every channel with its one frame.
    ZeSpectrum *zero = p.outputSpectrum(0, 7);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->partialAt(0)->amplitude, 8.0f);
    EXPECT_EQ(p.outputSpectrum(1, 7), zero);
    EXPECT_EQ(p.outputSpectrum(16, 7), zero);
    EXPECT_EQ(p.outputSpectrum(1000, 7), zero);
    EXPECT_EQ(p.outputSpectrum(-1, 7), nullptr);
    // Past the last frame with looping off: nothing.
    EXPECT_EQ(p.outputSpectrum(0, 200), nullptr);
    EXPECT_NE(p.outputSpectrum(0, 199), nullptr);

    // With looping, an index beyond the loop end is wrapped into the loop:
    // 1.5 s in a loop of 0.5 .. 1.0 s is frame 50.
    p.valueById(ZeSpectrumPlayer::LoopStartId)->setValue(0.25);
    p.valueById(ZeSpectrumPlayer::LoopActiveId)->setValue(1.0);
    // The loop spans frames 50 to 99, so an index past it becomes 50 + (index - 50) % 50. That
    // turns 150 into 50, 120 into 70 and 5000 into 50. The amplitudes read one higher because
    // frame f holds f + 1.
    EXPECT_EQ(p.outputSpectrum(0, 150)->partialAt(0)->amplitude, 51.0f);
    EXPECT_EQ(p.outputSpectrum(0, 120)->partialAt(0)->amplitude, 71.0f);
    EXPECT_EQ(p.outputSpectrum(0, 5000)->partialAt(0)->amplitude, 51.0f);
}

TEST_F(SpectrumPlayerTest, RestartMarksTheFirstCycle)
{
    ZeSpectrumPlayer p(numberedSample(1, 200, 3, 0.01, 100.0));
    p.restart();
    cycle(p);
    ZeSpectrum *s = p.currentSpectrum(0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->changed());
    // The flag is cleared by hand, so the check after the second cycle shows that an ordinary
    // cycle does not set it again. Only the restart's first cycle is expected to mark the
    // spectrum.
    s->setChanged(false);
    cycle(p);
    EXPECT_FALSE(p.currentSpectrum(0)->changed());
}

TEST_F(SpectrumPlayerTest, RestartPositions)
{
    // At 0.01 s a frame, 300 frames last 3 s: offset 1.0 gives 3 - 1 = 2 s and offset 0.5 gives
    // 1.5 s. 50 frames last half a second and 100 frames exactly one, so a second before the end
    // would be at or below zero, and both start at 0.
    struct Case { int frames; double offset, expected; };
    // Offsets at the end start a second before it, or at 0 for samples
    // shorter than a second.
    for (const Case &c : {Case{300, 1.0, 2.0}, Case{300, 0.5, 1.5}, Case{50, 1.0, 0.0}, Case{100, 1.0, 0.0}}) {
        ZeSpectrumPlayer p(numberedSample(1, c.frames, 3, 0.01, 100.0));
        p.valueById(ZeSpectrumPlayer::OffsetId)->setValue(c.offset);
        // Standing still, the player shows after one cycle the very position the restart chose.
        p.valueById(ZeSpectrumPlayer::SpeedId)->setValue(0.5);
        EXPECT_NEAR(p.restartPosition(), c.expected, 1e-12) << c.frames << " " << c.offset;
        p.restart();
        cycle(p);
        EXPECT_NEAR(p.playPosition(), c.expected, 1e-12);
        p.stop();
        EXPECT_FALSE(p.isPlaying());
    }
}

TEST_F(SpectrumPlayerTest, SamplesThatCannotPlay)
{
    ZeSpectrumPlayer none;
    none.restart();
    cycle(none);
    EXPECT_FALSE(none.isPlaying());

    auto *empty = new ZeSpectrumSample;
    // A sample without frames can be created, even with a frame time of 0. A player may therefore
    // hold a sample and still have nothing to play, which is a different case from holding none.
    ASSERT_TRUE(empty->create(1, 0, 4, 0.0, 100.0));
    ZeSpectrumPlayer p(empty);
    EXPECT_FALSE(p.hasSpectrum(0));
    p.restart();
    cycle(p);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(p.playPosition(), 0.0);
    EXPECT_EQ(p.currentSpectrum(0), nullptr);
    EXPECT_EQ(p.outputSpectrum(0, 3), nullptr);
    // A note does not get round the check either: with no frames to play, the player is still
    // stopped after the next cycle.
    p.noteOn(440.0, 1.0, 0);
    cycle(p);
    EXPECT_FALSE(p.isPlaying());
}

TEST_F(SpectrumPlayerTest, SamplesComeFromAndGoBackToThePool)
{
    ZeSpectrumSamplePool pool;
    const QString a = wave("a.wav");
    const QString b = wave("b.wav");
    ZeSpectrumSample *sa = pool.getSample(a, 110.0, 16);
    ASSERT_NE(sa, nullptr);
    // This extra use keeps sa alive after the player has dropped it, so that its count can still
    // be read.
    sa->addRef(); // the test's own use
    {
        ZeSpectrumPlayer p(pool.getSample(a, 110.0, 16));
        // One use from the first getSample(), one from addRef() and one from the player's
        // getSample(). The pool answers the same file with the same object and counts no use for
        // itself.
        EXPECT_EQ(sa->useCount(), 3);
        p.setSample(pool.getSample(b, 110.0, 8));
        // setSample() gives back the use of the sample it replaces.
        EXPECT_EQ(sa->useCount(), 2);
        ASSERT_NE(p.sample(), nullptr);
        EXPECT_EQ(p.sample()->name(), b);
        EXPECT_EQ(p.channelsInUse(), 1);
        p.restart();
        cycle(p);
        EXPECT_EQ(p.currentSpectrum(0)->count(), 8);

        // A re-analysis sizes the player's frames afresh.
        ASSERT_TRUE(p.sample()->reanalyse(220.0, 24));
        p.restart();
        cycle(p);
        ASSERT_NE(p.currentSpectrum(0), nullptr);
        EXPECT_EQ(p.currentSpectrum(0)->count(), 24);
    }
    // The player is gone and with it the last use of b. The test still holds two uses of a, and
    // the second release removes it from the pool, after which sa must not be touched.
    EXPECT_EQ(pool.samples().size(), 1);
    pool.releaseSample(sa);
    pool.releaseSample(sa);
    EXPECT_TRUE(pool.samples().isEmpty());
}

TEST_F(SpectrumPlayerTest, WithoutThePoolThePlayerReleasesItself)
{
    // The watcher counts for the whole process, so the test compares with the figure found at its
    // start instead of with zero.
    const int before = ZeObjectWatcher::instance()->count("ZeSpectrumSample");
    {
        ZeSpectrumPlayer p(numberedSample(1, 10, 3, 0.01, 100.0));
        EXPECT_EQ(ZeObjectWatcher::instance()->count("ZeSpectrumSample"), before + 1);
    }
    EXPECT_EQ(ZeObjectWatcher::instance()->count("ZeSpectrumSample"), before);

    // The pool going first takes the sample; the player lets go of it.
    auto pool = std::make_unique<ZeSpectrumSamplePool>();
    ZeSpectrumPlayer p(pool->getSample(wave("c.wav"), 110.0, 8));
    p.restart();
    cycle(p);
    ASSERT_NE(p.currentSpectrum(0), nullptr);
    // The pool is destroyed while the player still uses one of its samples. The player has to
    // forget its pointer at once, or the next cycle would read freed memory.
    pool.reset();
    EXPECT_EQ(p.sample(), nullptr);
    cycle(p);
    EXPECT_EQ(p.currentSpectrum(0), nullptr);
    EXPECT_FALSE(p.isPlaying());
}

TEST_F(SpectrumPlayerTest, LoadFallsBackOnBadTexts)
{
    ZeSpectrumSamplePool pool;
    const QString file = wave("load.wav");
    struct Case { QString base, partials; double expectedBase; int expectedPartials; };
    // Each of the first three rows has two unusable texts: words, or figures outside the accepted
    // range. A load then uses 110 Hz and 64 partials, although a new player's own default is 220
    // Hz. The last row shows that good figures are taken as written.
    const Case cases[] = {{"not a number", "5000", 110.0, 64}, {"10", "0", 110.0, 64},
                          {"30000", "x", 110.0, 64},          {"220", "32", 220.0, 32}};
    for (const Case &c : cases) {
        ZeSpectrumPlayer p;
        p.valueById(ZeSpectrumPlayer::BaseFrequencyId)->setText(c.base);
        p.valueById(ZeSpectrumPlayer::NumPartialsId)->setText(c.partials);
        ulmitest::ScriptedFileChooser chooser({file});
        // Setting the value to 1 is the press. The load runs within this call, and the value then
        // returns to 0, so the next press is a change again.
        p.loadValue()->setValue(1.0);
        EXPECT_EQ(p.loadValue()->value(), 0.0);
        ASSERT_EQ(chooser.requests.size(), 1);
        ASSERT_NE(p.sample(), nullptr);
        EXPECT_EQ(p.sample()->baseFrequency(), c.expectedBase) << c.base.toStdString();
        EXPECT_EQ(p.sample()->partialCount(), c.expectedPartials) << c.partials.toStdString();
        EXPECT_EQ(p.defaultBaseFrequency(), c.expectedBase);
        EXPECT_EQ(p.partialCount(), c.expectedPartials);
        // Dropping the last use takes the file out of the pool. If it stayed there, the next case
        // would get the finished analysis back instead of one made with its own figures.
        p.setSample(nullptr); // the next case imports afresh
    }
    // A cancelled chooser keeps what the player had.
    ZeSpectrumPlayer p;
    // A chooser without a scripted answer counts as cancelled. The base stays at 220, so the
    // fallback to 110 is not applied before a file has been chosen.
    ulmitest::ScriptedFileChooser chooser;
    p.loadValue()->setValue(1.0);
    EXPECT_EQ(p.sample(), nullptr);
    EXPECT_EQ(p.defaultBaseFrequency(), 220.0);
}

TEST_F(SpectrumPlayerTest, SaveButton)
{
    QDir::setCurrent(dir.path());
    ZeSpectrumSamplePool pool;
    // The suggested name is cut at the first dot, not the last: voice.take1.wav is saved as
    // voice.sssamp in the working folder.
    ZeSpectrumPlayer p(pool.getSample(wave("voice.take1.wav"), 110.0, 8));
    int notified = 0;
    QObject::connect(p.saveValue(), &QGuiValue::valueChangedSignal, [&] { ++notified; });
    {
        ulmitest::ScriptedFileChooser chooser;
        p.saveValue()->setValue(1.0);
        EXPECT_TRUE(QFile::exists(path("voice.sssamp")));
        EXPECT_TRUE(chooser.requests.isEmpty());
        EXPECT_EQ(p.saveValue()->value(), 0.0);
        EXPECT_EQ(notified, 1); // the press, not the reset
    }
    {
        // The file exists now: the user is asked.
        ulmitest::ScriptedFileChooser chooser({path("other.sssamp")});
        p.saveValue()->setValue(1.0);
        ASSERT_EQ(chooser.requests.size(), 1);
        EXPECT_EQ(chooser.requests[0].kind, ZeFileDialogKind::SaveFile);
        EXPECT_TRUE(QFile::exists(path("other.sssamp")));
    }
    {
        // A release of a toggle saves nothing.
        ulmitest::ScriptedFileChooser chooser({path("third.sssamp")});
        // The value has been back at 0 since the last press. A notification that carries 0 must
        // neither save nor open the chooser.
        p.saveValue()->setValueAndNotify(0.0);
        EXPECT_TRUE(chooser.requests.isEmpty());
        EXPECT_FALSE(QFile::exists(path("third.sssamp")));
    }
    // A working folder that cannot be written: the user is asked.
    QDir().mkpath(path("ro"));
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // A user with full rights can write in spite of the permissions, so the check runs only where
    // the folder really is locked.
    if (!QFileInfo(path("ro")).isWritable()) {
        QDir::setCurrent(path("ro"));
        ulmitest::ScriptedFileChooser chooser({path("fourth.sssamp")});
        p.saveValue()->setValue(1.0);
        EXPECT_EQ(chooser.requests.size(), 1);
        EXPECT_TRUE(QFile::exists(path("fourth.sssamp")));
        QDir::setCurrent(dir.path());
    }
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SpectrumPlayerTest, SaveButtonAsksWhenALinkHasItsName)
{
    QDir::setCurrent(dir.path());
    ZeSpectrumSamplePool pool;
    ZeSpectrumPlayer p(pool.getSample(wave("voice.wav"), 110.0, 8));
    int row = 0;
    for (const ulmitest::Planted kind : ulmitest::kEveryPlantedLink) {
        const ulmitest::PlantedLink link =
            ulmitest::plantLink(kind, path("voice.sssamp"), path(QString("outside%1").arg(++row)));
        SCOPED_TRACE(link.name());
        const QString chosen = path(QString("chosen%1.sssamp").arg(row));
        ulmitest::ScriptedFileChooser chooser({chosen});
        {
            ulmitest::FifoWatch watch(link.target);
            p.saveValue()->setValue(1.0);
            EXPECT_FALSE(watch.fired());
        }
        EXPECT_EQ(chooser.requests.size(), 1) << "the link's name is taken";
        EXPECT_TRUE(QFileInfo(chosen).isFile());
        EXPECT_TRUE(ulmitest::leftAlone(link));
        // Removing the name deletes the link and not what it points at. It has to be free before
        // the next kind of link can be planted there.
        ASSERT_TRUE(QFile::remove(path("voice.sssamp")));
    }
}

TEST_F(SpectrumPlayerTest, PropertiesCarryTheSample)
{
    ZeSpectrumSamplePool pool;
    const QString file = wave("props.wav");
    QDomDocument doc;
    QDomElement node = doc.createElement("node");
    QDomElement props = doc.createElement("properties");
    {
        ZeSpectrumPlayer p(pool.getSample(file, 110.0, 16), 110.0);
        p.valueById(ZeSpectrumPlayer::LoopEndId)->setValue(0.8);
        // This changes only the text of the field. The properties below carry the player's own
        // count, still 64, and neither this text nor the 16 partials of the sample: a typed figure
        // takes effect with a load.
        p.valueById(ZeSpectrumPlayer::NumPartialsId)->setText("16");
        ASSERT_TRUE(p.writeProperties(node, props));
    }
    EXPECT_EQ(props.attribute("sample"), file);
    EXPECT_EQ(props.attribute("numPartials"), "64");
    EXPECT_EQ(props.attribute("baseFrequency"), "110");
    // The player's end released the sample, so the reading below has to import the file again and
    // can use the 12 partials it is given.
    EXPECT_TRUE(pool.samples().isEmpty());

    // Read back: the pool is asked with the node's own figures.
    props.setAttribute("numPartials", "12");
    ZeSpectrumPlayer back;
    ASSERT_TRUE(back.readProperties(node, props));
    EXPECT_NEAR(back.valueById(ZeSpectrumPlayer::LoopEndId)->value(), 0.8, 1e-6);
    EXPECT_EQ(back.partialCount(), 12);
    EXPECT_EQ(back.defaultBaseFrequency(), 110.0);
    EXPECT_EQ(back.valueById(ZeSpectrumPlayer::NumPartialsId)->text(), "12");
    EXPECT_EQ(back.valueById(ZeSpectrumPlayer::BaseFrequencyId)->text(), "110");
    ASSERT_NE(back.sample(), nullptr);
    EXPECT_EQ(back.sample()->partialCount(), 12);
    EXPECT_EQ(back.sample()->baseFrequency(), 110.0);

    // A second player shares the sample as it is, unanalysed.
    props.setAttribute("numPartials", "40");
    ZeSpectrumPlayer second;
    second.readProperties(node, props);
    // The pool finds the sample by its file and hands it out as it stands. Analysing it again with
    // 40 partials would change the frames under the first player.
    EXPECT_EQ(second.sample(), back.sample());
    EXPECT_EQ(back.sample()->partialCount(), 12);

    // Figures that are no use fall back to the defaults.
    props.setAttribute("numPartials", "-5");
    props.setAttribute("baseFrequency", "nan");
    props.setAttribute("sample", path("absent.sssamp"));
    ZeSpectrumPlayer third;
    third.readProperties(node, props);
    EXPECT_EQ(third.partialCount(), 64);
    EXPECT_EQ(third.defaultBaseFrequency(), 220.0);
    EXPECT_EQ(third.sample(), nullptr);
}

// The base frequency field shows its figure as the window's language writes
// it, and a load reads it so; the file keeps its point.
TEST_F(SpectrumPlayerTest, BaseFrequencyFieldInTheGermanWindow)
{
    const WindowLanguage german(QLocale::German);
    ZeSpectrumSamplePool pool;
    QDomDocument doc;
    QDomElement node = doc.createElement("node");
    QDomElement props = doc.createElement("properties");
    props.setAttribute("baseFrequency", "110.125");
    props.setAttribute("numPartials", "16");
    ZeSpectrumPlayer p;
    p.readProperties(node, props);
    EXPECT_EQ(p.defaultBaseFrequency(), 110.125);
    EXPECT_EQ(p.valueById(ZeSpectrumPlayer::BaseFrequencyId)->text().toStdString(), "110,125");
    QDomElement written = doc.createElement("properties");
    ASSERT_TRUE(p.writeProperties(node, written));
    EXPECT_EQ(written.attribute("baseFrequency"), "110.125");
    ulmitest::ScriptedFileChooser chooser({wave("german.wav")});
    p.loadValue()->setValue(1.0);
    ASSERT_NE(p.sample(), nullptr);
    // The load parses the text of the field, here with a decimal comma. Read with a point only,
    // 110,125 would be refused and the base would fall back to 110.
    EXPECT_EQ(p.sample()->baseFrequency(), 110.125);
}

namespace {
// The hook stores its arguments here for the test to compare. They point into the test's player
// and mean nothing once that is gone.
QGuiValue *g_hookLoad = nullptr;
QGuiValue *g_hookSave = nullptr;
void addTestButtons(ZeSpectrumPlayer *, QWidget *editor, QGuiValue *load, QGuiValue *save)
{
    g_hookLoad = load;
    g_hookSave = save;
    auto *button = new QWidget(editor);
    button->setGeometry(10, 200, 60, 60);
}
} // namespace

TEST_F(SpectrumPlayerTest, EditorGetsTheButtonsThroughTheHook)
{
    ZeValueContainer::setEditorFactory([](IGuiPanelItemHandler *) { return new QWidget; },
                                       [](QWidget *editor, const QString &, const QString &, bool) {
                                           auto *child = new QWidget(editor);
                                           child->setGeometry(5, 5, 100, 40);
                                           return true;
                                       });
    ZeSpectrumPlayer::setEditorHooks({addTestButtons});
    ZeSpectrumPlayer p;
    p.openEditor();
    QWidget *window = p.editor();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(g_hookLoad, p.loadValue());
    EXPECT_EQ(g_hookSave, p.saveValue());
    const QList<QWidget *> children = window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // One child is the panel from the editor factory, the other the button from the hook. The
    // count is asserted because the next line indexes the list.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0]->pos(), QPoint(5, 30)); // the panel moved down by 25
    // The children reach to (105, 260); the window is 21 pixels larger each way.
    EXPECT_EQ(window->size(), QSize(105 + 21, 260 + 21));
    p.closeEditor();
    // Hooks and factory are static and outlive the player, so they are cleared for the tests that
    // follow.
    ZeSpectrumPlayer::setEditorHooks({});
    ZeValueContainer::setEditorFactory({}, {});
}

TEST_F(SpectrumPlayerTest, NewSampleTellsAGraphWithoutListener)
{
    auto *g = new ZeAudioGraph;
    auto *p = new ZeSpectrumPlayer;
    g->addProcess(p, false);
    int changes = 0;
    // Connected after addProcess(), so that adding the player is not counted as a change.
    QObject::connect(g, &ZeAudioGraph::changed, [&] { ++changes; });
    p->setSample(numberedSample(1, 5, 2, 0.01, 100.0));
    EXPECT_EQ(changes, 1);
    QObject listener;
    g->setListener(&listener);
    p->setSample(numberedSample(1, 5, 2, 0.01, 100.0));
    // With a listener set, the new sample no longer makes the graph emit changed, and the count
    // stays at 1.
    EXPECT_EQ(changes, 1);
    g->setListener(nullptr);
    g->removeProcess(p); // the graph deletes it
    g->release();
}
