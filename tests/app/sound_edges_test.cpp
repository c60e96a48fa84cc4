// Where the sound begins and ends, measured in what plays: the engine plays
// into the "Wave File Output" driver, the file is read back with libsndfile
// and every onset and the end are compared, sample step by sample step,
// with the sound's own largest step elsewhere (and, for a pure tone, with
// the largest step a sine of that amplitude can make, 2 A sin(pi f / fs)).
// A START that resumes, starts or restarts the sound must not click, and
// neither must quitting while it plays, whichever way the program is quit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/TinnitusSetup.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/UlmiGenerator.h"
#include "app/UlmiSynth.h"
#include "app/support/EngineRig.h"
#include "app/support/SynthFixtures.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeClock.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "views/ZeSpectralViews.h"
#include "support/test_env.h"

namespace {

using TP = TinnitusProcess;
constexpr int kRate = 48000;

size_t ms(double milliseconds) { return size_t(milliseconds * kRate / 1000.0); }

double largestStep(const std::vector<float> &x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        m = std::max(m, double(std::fabs(x[i] - x[i - 1])));
    return m;
}

double peakOf(const std::vector<float> &x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        m = std::max(m, double(std::fabs(x[i])));
    return m;
}

double rmsOf(const std::vector<float> &x, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i, ++n)
        sum += double(x[i]) * double(x[i]);
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// Where the sound sets in after silence: after each stretch of at least
// 30 ms below the silence threshold (or the start of the recording), the
// first sample above the sound threshold.
struct Onset
{
    size_t silenceEnd;
    size_t at;
};
std::vector<Onset> onsets(const std::vector<float> &x, double silence, double sound)
{
    std::vector<Onset> found;
    size_t quiet = ms(30.0);
    bool waiting = false;
    size_t silenceEnd = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::fabs(x[i]);
        if (waiting && v > sound) {
            found.push_back({silenceEnd, i});
            waiting = false;
        }
        if (v < silence) {
            ++quiet;
            continue;
        }
        if (quiet >= ms(30.0) && !waiting) {
            waiting = true;
            silenceEnd = i;
            if (v > sound) {
                found.push_back({silenceEnd, i});
                waiting = false;
            }
        }
        quiet = 0;
    }
    return found;
}

// One step of a recording: what the GUI does, then how long it plays.
struct Action
{
    std::function<void(TinnitusProcess *)> act;
    double seconds;
};

// Builds the process inside one change bracket, runs the actions in real
// time through the wave-file driver, shuts the engine down and reads the
// file back.
bool recordActions(const std::vector<Action> &actions, WaveData &wave)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    double total = 0.5;
    for (const Action &a : actions)
        total += a.seconds;
    EngineRig rig(EngineRig::WaveFile, folder.path(), total + 5.0);
    if (!rig.isOpen()) {
        ADD_FAILURE() << "no engine";
        return false;
    }
    ZeAudioSys *sys = rig.audioSystem();
    sys->beginChange();
    auto *process = new TinnitusProcess;
    sys->endChange();
    bool full = true;
    for (const Action &a : actions) {
        a.act(process);
        full = waitForCycles(sys, int(std::ceil(a.seconds * sys->sampleRate() / 512.0))) && full;
    }
    sys->beginChange();
    delete process;
    sys->endChange();
    rig.shutdown();
    std::string error;
    if (!readOnlyWave(folder.path(), wave, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(wave.rate, kRate);
    return full && wave.rate == kRate && wave.channels == 2;
}

// A cosine of a whole number of periods per 512-frame block (1031.25 Hz =
// 11 periods): every block the player reads starts at the tone's crest, so
// a resumed tone that sets in at full level always makes the same step.
const double kToneHz = 11.0 * kRate / 512.0;

QString writeTone(const QString &folder)
{
    std::vector<float> tone(size_t(10 * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::cos(2.0 * M_PI * kToneHz * double(i) / kRate));
    const QString path = QDir(folder).filePath(QStringLiteral("tone.wav"));
    return writeWave(path, kRate, tone, tone) ? path : QString();
}

void setPlay(TinnitusProcess *p, double v) { p->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(v); }

// The Player page as the user leaves it: both ears neutral.
void enterPlayer(TinnitusProcess *p, const QString &file)
{
    p->valueById(TP::SourceId)->setValue(TP::PlayerSource);
    p->valueById(TP::AmountLeftId)->setValue(0.5);
    p->valueById(TP::AmountRightId)->setValue(0.5);
    p->player()->loadFile(file);
}

QString g_tones, g_presets;
ZeAudioValueContainer *makeTestSynth() { return new UlmiSynth(g_tones, g_presets); }

// The synthesiser's tone folder (one harmonic tone, "Odd"), made afresh.
bool makeSynthTones(const char *name)
{
    const QString root = synthtest::freshFolder(QString::fromLatin1(name));
    g_tones = root + QStringLiteral("/tones");
    g_presets = root + QStringLiteral("/presets.xml");
    return QDir().mkpath(g_tones)
           && synthtest::writeHarmonicTone(g_tones + QStringLiteral("/Odd.wav"), 220.0, {0.4, 0.0, -0.4}, 1.0);
}

} // namespace

TEST(StartFade, NoStartOrResumeSetsInWithAStep)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString tone = writeTone(files.path());
    ASSERT_FALSE(tone.isEmpty());
    const QString greensleeves = ulmitest::testsSourceDir() + QStringLiteral("/../sound/music/Greensleeves.wav");
    ASSERT_TRUE(QFile::exists(greensleeves));

    ZeSpectrumSamplePool pool;
    ASSERT_TRUE(makeSynthTones("start-fade-synth"));

    // The generator's bands: Beep / Hum's partials sit at their bins'
    // centres and sound in phase; Noise after a fresh resynthesis starts so.
    enum class Band { None, InPhase, Noise };
    struct Case
    {
        const char *name;
        std::vector<Action> actions;
        double toneHz; // > 0: a pure tone, held to a sine's own largest step
        size_t onsets;
        Band band = Band::None;
    };
    const auto generate = [](double type, double start) {
        return [type, start](TP *p) {
            p->generator()->valueById(UlmiGenerator::TypeId)->setValue(type);
            p->generator()->valueById(UlmiGenerator::StartId)->setValue(start);
        };
    };
    const std::vector<Case> cases = {
        {"a tone resumed mid-file after STOP and a visit to Generate",
         {{[&](TP *p) { enterPlayer(p, tone); setPlay(p, 1.0); }, 0.7},
          {[](TP *p) { setPlay(p, 0.0); }, 0.2},
          {[](TP *p) { p->valueById(TP::SourceId)->setValue(TP::GenerateSource); }, 0.3},
          {[](TP *p) { p->valueById(TP::SourceId)->setValue(TP::PlayerSource); setPlay(p, 1.0); }, 0.8}},
         kToneHz, 2},
        {"Greensleeves resumed at a located passage after STOP",
         {{[&](TP *p) { enterPlayer(p, greensleeves); setPlay(p, 1.0); }, 1.0},
          {[](TP *p) { setPlay(p, 0.0); }, 0.3},
          {[](TP *p) {
               p->player()->valueById(ZeAudioFilePlayer::LocateId)->setValue(0.5);
               setPlay(p, 1.0);
           },
           1.2}},
         0.0, 2},
        // Beep / Hum: every pulse the same, the band's partials in phase.
        {"the generator's Beep / Hum started",
         {{generate(UlmiGenerator::BeepHumType, 0.0), 0.2}, {generate(UlmiGenerator::BeepHumType, 1.0), 1.5}},
         0.0, 1, Band::InPhase},
        // Noise, started in a fresh resynthesis and then again. A fresh
        // resynthesis starts every partial at phase 0, so the band's first
        // pulses (one per 1 / bin width, 42.7 ms) are its partials in phase,
        // as Beep / Hum's are, until their wandering frequencies spread the
        // phases, over about three pulses. Those stand 1.2 to 1.3 times as
        // high as the band's later peaks, at the same level (RMS): higher
        // peaks, not more sound. A start again finds the phases spread.
        {"the generator's Noise started afresh and again",
         {{generate(UlmiGenerator::NoiseType, 0.0), 0.2},
          {generate(UlmiGenerator::NoiseType, 1.0), 1.5},
          {generate(UlmiGenerator::NoiseType, 0.0), 0.3},
          {generate(UlmiGenerator::NoiseType, 1.0), 1.2}},
         0.0, 2, Band::Noise},
        {"the synthesiser started",
         {{[](TP *p) {
               p->valueById(TP::SourceId)->setValue(TP::SynthSource);
               qobject_cast<UlmiSynth *>(p->synth())->selectPresetByName(QStringLiteral("Odd"));
           },
           0.2},
          {[](TP *p) { p->synth()->guiValue(QStringLiteral("Start"))->setValue(1.0); }, 1.5}},
         0.0, 1},
    };

    // Three pulses of the noise band.
    constexpr double kPulsesMs = 128.0;
    // Per channel, the steps and level of the band in phase (Beep / Hum).
    struct InPhase
    {
        double own = 0.0, rms = 0.0;
    };
    InPhase inPhase[2];
    TinnitusProcess::setSynthFactory(&makeTestSynth);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZeSettings().remove(QStringLiteral("process"));
        WaveData wave;
        if (!recordActions(c.actions, wave))
            continue;
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<float> &x = wave.channel[size_t(ch)];
            const double peak = peakOf(x, 0, x.size());
            ASSERT_GT(peak, 0.01) << "nothing played";
            // Silence: a thousandth of the peak; the sound: a tenth of it.
            const std::vector<Onset> starts = onsets(x, 1e-3 * peak, 0.1 * peak);
            ASSERT_FALSE(starts.empty());
            // The onsets: from the end of the silence to 20 ms after the
            // sound is there, so a fade-in of about 20 ms lies within. The
            // sound elsewhere: all the rest but the end, where the engine
            // was shut down.
            size_t last = x.size();
            while (last > 0 && std::fabs(x[last - 1]) < 1e-3 * peak)
                --last;
            const size_t end = last > ms(50.0) ? last - ms(50.0) : 0;
            // The noise band's first pulses in phase count with its onset.
            const double firstMs = c.band == Band::Noise ? 20.0 + kPulsesMs : 20.0;
            std::vector<bool> onset(x.size(), false);
            for (size_t k = 0; k < starts.size(); ++k)
                for (size_t i = starts[k].silenceEnd; i < std::min(starts[k].at + ms(k ? 20.0 : firstMs), x.size()); ++i)
                    onset[i] = true;
            double own = 0.0, level = 0.0, squares = 0.0;
            size_t counted = 0;
            for (size_t i = starts.front().at + 1; i < end; ++i)
                if (!onset[i] && !onset[i - 1]) {
                    own = std::max(own, double(std::fabs(x[i] - x[i - 1])));
                    level = std::max(level, double(std::fabs(x[i])));
                    squares += double(x[i]) * double(x[i]);
                    ++counted;
                }
            ASSERT_GT(own, 0.0) << "no sound outside the onsets";
            const double rms = std::sqrt(squares / double(counted));
            if (c.band == Band::InPhase)
                inPhase[ch] = {own, rms};
            // A gain rising from 0 to 1 over 20 ms (960 frames) may add up
            // to a 960th of the level to a step of the sound it fades in.
            const double rampShare = level / 960.0;
            const double bound =
                (c.toneHz > 0.0 ? 2.0 * level * std::sin(M_PI * c.toneHz / kRate) : own) + rampShare;
            EXPECT_EQ(starts.size(), c.onsets);
            for (size_t k = 0; k < starts.size(); ++k) {
                const Onset &o = starts[k];
                double limit = bound;
                if (c.band == Band::Noise && k == 0) {
                    // Partials in phase: held to the steps of the band in
                    // phase at this level. And no louder: the first three
                    // pulses after the fade carry the level of the rest.
                    ASSERT_GT(inPhase[ch].rms, 0.0) << "the Beep / Hum row runs first";
                    limit = inPhase[ch].own * rms / inPhase[ch].rms + rampShare;
                    const size_t from = o.at + ms(20.0), to = from + ms(kPulsesMs);
                    const double pulses = rmsOf(x, from, to);
                    std::printf("%s, channel %d: first pulses peak %.4f, RMS %.4f; elsewhere peak %.4f, RMS %.4f\n",
                                c.name, ch, peakOf(x, from, to), pulses, level, rms);
                    EXPECT_LE(pulses, 1.2 * rms);
                    // Faded in, the in-phase pulses peak at about 1.3 times
                    // the band's own peak; set in at full level, at over 2.
                    EXPECT_LE(peakOf(x, from, to), 1.6 * level) << "the first pulses without the START fade";
                    EXPECT_LE(largestStep(x, from, to), limit) << "the first pulses";
                }
                const double step = largestStep(x, o.silenceEnd, o.at + ms(20.0));
                std::printf("%s, channel %d: onset at %.3f s steps %.4f; elsewhere %.4f, bound %.4f\n", c.name, ch,
                            double(o.at) / kRate, step, own, limit);
                EXPECT_LE(step, limit) << "onset at " << double(o.at) / kRate << " s";
            }
        }
    }
    TinnitusProcess::setSynthFactory(nullptr);
}

namespace {

// How the sound ends in a recording: where the output last holds a sample
// that is not silence, its level in the last millisecond there, the
// largest step of its last 10 ms and into the silence after it, and the
// sound's own level and largest step before that.
struct Ending
{
    size_t first = 0, last = 0;
    double finalLevel = 0.0, finalStep = 0.0, level = 0.0, own = 0.0;
};

Ending endingOf(const std::vector<float> &x)
{
    Ending e;
    e.first = firstSound(x, 1e-6f);
    e.last = x.size();
    while (e.last > e.first && x[e.last - 1] == 0.0f)
        --e.last;
    if (e.last < e.first + ms(400.0))
        return e;
    // The settled sound: from 200 ms in to 100 ms before the end.
    e.level = peakOf(x, e.first + ms(200.0), e.last - ms(100.0));
    e.own = largestStep(x, e.first + ms(200.0), e.last - ms(100.0));
    e.finalLevel = peakOf(x, e.last - ms(1.0), e.last);
    e.finalStep = largestStep(x, e.last - ms(10.0), std::min(e.last + 1, x.size()));
    return e;
}

// DisplayLost: exit(1), as Qt does when the X server goes away.
enum class Quit { CloseButton, ExitShortcut, ExitMenu, Terminate, Interrupt, DisplayLost };

// The whole program in this process, as a user runs it: the wave-file
// driver, START on the Generate page, then the quit asked, while the band
// plays. Answers the program's exit code; the wave file is complete then.
int runProgramAndQuit(Quit how, const QString &waveFolder, bool *quitAsked)
{
    {
        ZeSettings s;
        s.remove(QStringLiteral("appwindow"));
        s.remove(QStringLiteral("process"));
        s.setValue(QStringLiteral("audio/driver"), QString::fromLatin1(ZeWaveFileDriver::kName));
        s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
        s.setValue(QStringLiteral("waveOutput/folder"), waveFolder);
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/realTime"), true);
        s.setValue(QStringLiteral("waveOutput/maxSeconds"), 60);
    }
    ZeAsioDriverList::injectTable(
        {{ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""}});

    // The user's part, polled from the program's own event loop.
    int started = -1;
    *quitAsked = false;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
        auto *window = qobject_cast<TinnitusWindow *>(ZeGenericPlugView::mainWindow());
        ZeAudioSys *sys = ZeAudioSys::instance();
        if (!window || !window->isVisible() || !window->process() || !sys || *quitAsked)
            return;
        if (started < 0) {
            window->process()->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
            started = sys->cycleCount();
            return;
        }
        // About 0.8 s of the band, then the quit.
        if (sys->cycleCount() - started < int(0.8 * sys->sampleRate() / 512.0))
            return;
        *quitAsked = true;
        switch (how) {
        case Quit::CloseButton:
            window->close();
            break;
        case Quit::ExitShortcut:
            window->activateWindow();
            QApplication::setActiveWindow(window);
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            break;
        case Quit::ExitMenu:
            window->exitAction()->trigger();
            break;
        case Quit::Terminate:
            std::raise(SIGTERM);
            break;
        case Quit::Interrupt:
            std::raise(SIGINT);
            break;
        case Quit::DisplayLost:
            std::exit(1);
        }
    });
    script.start(10);
    const int result = runGuardedProgramMain();
    script.stop();
    return result;
}

// The recording of a quit while the band played: it played until the quit
// and then faded out rather than stopping dead.
void expectFadedOut(const QString &waveFolder, const char *name)
{
    WaveData data;
    std::string error;
    ASSERT_TRUE(readOnlyWave(waveFolder, data, error)) << error;
    ASSERT_EQ(data.channels, 2);
    ASSERT_EQ(data.rate, kRate);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const Ending e = endingOf(data.channel[size_t(ch)]);
        ASSERT_GT(e.last, e.first + ms(600.0)) << "the band did not play until the quit";
        ASSERT_GT(e.level, 0.01);
        std::printf("%s, channel %d: %.3f s of sound at %.3f, own largest step %.4f; last millisecond at "
                    "%.4f, largest step of the last 10 ms %.4f\n",
                    name, ch, double(e.last - e.first) / kRate, e.level, e.own, e.finalLevel, e.finalStep);
        // Faded out over about 20 ms, a linear fade has at most 5 % of
        // the level left in its last millisecond; a cut, all of it.
        EXPECT_LE(e.finalLevel, 0.05 * e.level);
        // And its last half into silence steps no more than the sound
        // did (plus the 960th of its level a 20 ms fade may add per step).
        EXPECT_LE(e.finalStep, e.own + e.level / 960.0);
    }
}

} // namespace

TEST(QuitFade, EveryWayOfQuittingFadesTheSoundOutFirst)
{
    struct Case
    {
        const char *name;
        Quit how;
    };
    const Case cases[] = {
        {"the window's close button", Quit::CloseButton},
        {"Ctrl+Q", Quit::ExitShortcut},
        {"File > Exit", Quit::ExitMenu},
        {"SIGTERM", Quit::Terminate},
        {"SIGINT", Quit::Interrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir wave;
        ASSERT_TRUE(wave.isValid());
        bool quitAsked = false;
        const int result = runProgramAndQuit(c.how, wave.path(), &quitAsked);
        EXPECT_TRUE(quitAsked) << "the band never played long enough";
        EXPECT_EQ(result, 0);
        expectFadedOut(wave.path(), c.name);
    }
    // The termination handlers stay for the process; the test program goes
    // back to the default ones.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

TEST(QuitFade, LosingTheDisplayFadesTheSoundOutAndKeepsTheSettingsOfTheRun)
{
    // Qt calls exit() when the X server goes away: main's locals, the
    // window and the modules among them, are never taken down then.
    QTemporaryDir wave;
    ASSERT_TRUE(wave.isValid());
    const QString presets = UlmiSynth::defaultUserDocument();
    QFile::remove(presets);
    {
        ZeSettings s;
        s.remove(QStringLiteral("appwindow"));
        s.remove(QStringLiteral("process"));
    }
    // "fast" forks this process: the child shares its sandbox.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(
        {
            bool quitAsked = false;
            runProgramAndQuit(Quit::DisplayLost, wave.path(), &quitAsked);
            std::_Exit(2); // the quit never came
        },
        ::testing::ExitedWithCode(1), "");
    ::testing::FLAGS_gtest_death_test_style = style;
    expectFadedOut(wave.path(), "display lost");
    ZeSettings s;
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size"))) << "the window's settings";
    EXPECT_TRUE(s.contains(QStringLiteral("process/leftFrequency"))) << "the process's settings";
    EXPECT_TRUE(QFileInfo(presets).isFile()) << "the presets";
}

// The generator playing over the silent driver, as the quit finds it.
class QuitFadePlaying : public testing::Test
{
protected:
    void SetUp() override
    {
        ZeSettings().remove(QStringLiteral("process"));
        rig = std::make_unique<EngineRig>(EngineRig::Silent);
        ASSERT_TRUE(rig->isOpen());
        sys = rig->audioSystem();
        sys->beginChange();
        process = new TinnitusProcess;
        process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
        sys->endChange();
        ASSERT_TRUE(waitForCycles(sys, 40));
    }
    void TearDown() override
    {
        if (!process)
            return;
        sys->beginChange();
        delete process;
        sys->endChange();
    }

    std::unique_ptr<EngineRig> rig;
    ZeAudioSys *sys = nullptr;
    TinnitusProcess *process = nullptr;
};

TEST_F(QuitFadePlaying, AStoppedOrSuspendedDriverDoesNotHoldTheQuitUp)
{
    // The driver asks to be reset and renders nothing until the GUI thread
    // reopens it, which it does not do while it waits: the wait gives up
    // once no cycle has come for the stall time.
    ZeAsio::callbacks()->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    int64_t t = milliseconds();
    EXPECT_FALSE(process->fadeOutForQuit(250, 5000));
    const int64_t waited = milliseconds() - t;
    std::printf("waited %lld ms for a driver that renders nothing\n", static_cast<long long>(waited));
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 2000);

    // Suspended: the driver plays silence already, nothing to wait for.
    // The driver's own suspension, outside any change bracket: the wait
    // must learn it from the driver, not from the bracket's depth.
    ZeAbstractAudio *backend = sys->backend();
    ASSERT_NE(backend, nullptr);
    backend->setSuspended(true);
    ASSERT_EQ(sys->changeDepth(), 0);
    t = milliseconds();
    EXPECT_TRUE(process->fadeOutForQuit(250, 5000));
    EXPECT_LT(milliseconds() - t, 200);
    backend->setSuspended(false);
}

// Cycles that come slowly but never stop: the fade goes on for each, so
// only the wait's own bound keeps the quit within its second.
ZeAudioDeviceHooks g_realHooks;
void slowBuffer(ZeAudioDevice *device)
{
    g_realHooks.processBuffer(device);
    sleepMs(250);
}

TEST_F(QuitFadePlaying, SlowCyclesHoldTheQuitUpOnlyForTheFadesOwnBound)
{
    g_realHooks = ZeAbstractAudio::audioDeviceHooks();
    ZeAudioDeviceHooks slow = g_realHooks;
    slow.processBuffer = &slowBuffer;
    // The driver's thread reads the hooks in every cycle: swapped while it
    // is held out.
    sys->beginChange();
    ZeAbstractAudio::setAudioDeviceHooks(slow);
    sys->endChange();
    ASSERT_TRUE(waitForCycles(sys, 2));
    const int64_t t = milliseconds();
    process->fadeOutForQuit();
    const int64_t waited = milliseconds() - t;
    std::printf("[ figures  ] the quit's fade waited %lld ms for cycles 250 ms apart\n", static_cast<long long>(waited));
    EXPECT_LT(waited, 700);

    sys->beginChange();
    ZeAbstractAudio::setAudioDeviceHooks(g_realHooks);
    sys->endChange();
}

namespace {

void startGenerator(TP *p) { p->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0); }

void startSynth(TP *p)
{
    p->valueById(TP::SourceId)->setValue(TP::SynthSource);
    qobject_cast<UlmiSynth *>(p->synth())->selectPresetByName(QStringLiteral("Odd"));
    p->synth()->guiValue(QStringLiteral("Start"))->setValue(1.0);
}

void showPage(TP *p, int source) { p->valueById(TP::SourceId)->setValue(source); }

} // namespace

// Changing the page stops what played; the sound must fade out before the
// driver is suspended for the change, not stop dead there. The driver
// renders silence for every block that falls inside the suspension; a
// receiver of the stopped value that takes 30 ms (a busy GUI thread) makes
// sure at least two blocks do.
TEST(SwitchFade, LeavingAPageWhileItPlaysFadesTheSoundOut)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString tone = writeTone(files.path());
    ASSERT_FALSE(tone.isEmpty());
    ZeSpectrumSamplePool pool;
    ASSERT_TRUE(makeSynthTones("switch-fade-synth"));

    struct Case
    {
        const char *name;
        std::function<void(TP *)> start;
        std::function<QGuiValue *(TP *)> stopped;
        int to;
    };
    const auto playTone = [&](TP *p) {
        enterPlayer(p, tone);
        setPlay(p, 1.0);
    };
    const auto play = [](TP *p) { return p->player()->valueById(ZeAudioFilePlayer::PlayId); };
    const auto generate = [](TP *p) { return p->generator()->valueById(UlmiGenerator::StartId); };
    const auto synth = [](TP *p) { return p->synth()->guiValue(QStringLiteral("Start")); };
    const Case cases[] = {
        {"Player to Generate", playTone, play, TP::GenerateSource},
        {"Player to Synth", playTone, play, TP::SynthSource},
        {"Generate to Player", startGenerator, generate, TP::PlayerSource},
        {"Generate to Synth", startGenerator, generate, TP::SynthSource},
        {"Synth to Generate", startSynth, synth, TP::GenerateSource},
        {"Synth to Player", startSynth, synth, TP::PlayerSource},
    };

    TinnitusProcess::setSynthFactory(&makeTestSynth);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZeSettings().remove(QStringLiteral("process"));
        WaveData wave;
        QObject slow;
        bool slowed = false;
        const auto change = [&](TP *p) {
            QObject::connect(c.stopped(p), &QGuiValue::valueChangedSignal, &slow, [&](QGuiValue *v) {
                ZeAudioSys *sys = ZeAudioSys::instance();
                if (v->value() == 0.0 && sys && sys->changeDepth() > 0 && !slowed) {
                    slowed = true;
                    sleepMs(30);
                }
            });
            showPage(p, c.to);
        };
        if (!recordActions({{c.start, 0.8}, {change, 0.4}}, wave))
            continue;
        EXPECT_TRUE(slowed) << "the stopped value was not set inside the change";
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<float> &x = wave.channel[size_t(ch)];
            const size_t first = firstSound(x, 1e-6f);
            ASSERT_GT(x.size(), first + ms(1200.0)) << "the recording is short";
            // Where the output falls silent (a run of at least 64 zeros)
            // after the sound has settled, and the millisecond before.
            std::vector<size_t> silences;
            double worstBeforeSilence = 0.0;
            for (size_t i = first + ms(200.0); i + 64 <= x.size(); ++i) {
                if (x[i] != 0.0f || x[i - 1] == 0.0f)
                    continue;
                if (!std::all_of(x.begin() + long(i), x.begin() + long(i + 64), [](float v) { return v == 0.0f; }))
                    continue;
                silences.push_back(i);
                worstBeforeSilence = std::max(worstBeforeSilence, peakOf(x, i - ms(1.0), i));
            }
            ASSERT_FALSE(silences.empty()) << "the page change did not stop the sound";
            const size_t stop = silences.front();
            ASSERT_GT(stop, first + ms(500.0)) << "the sound stopped before the page change";
            // The sound until it falls silent, its fade included (which
            // steps less than the sound); and every step from there on.
            const double level = peakOf(x, first + ms(200.0), stop);
            const double own = largestStep(x, first + ms(200.0), stop);
            const double step = largestStep(x, stop, x.size());
            ASSERT_GT(level, 0.01) << "nothing played";
            std::printf("%s, channel %d: sound at %.3f, own largest step %.4f; from its end on largest step %.4f, "
                        "%zu silences, the last millisecond before them at most %.4f\n",
                        c.name, ch, level, own, step, silences.size(), worstBeforeSilence);
            // Once faded out, what was stopped does not come back.
            EXPECT_EQ(silences.size(), 1u);
            EXPECT_LT(peakOf(x, stop, x.size()), 1e-3 * level) << "sound after the page change";
            // The same bounds as for quitting: no step into the silence
            // beyond the sound's own plus the 960th of its level a 20 ms
            // fade may add, and a fade of about 20 ms leaves at most 5 % of
            // the level in its last millisecond.
            EXPECT_LE(step, own + level / 960.0);
            EXPECT_LE(worstBeforeSilence, 0.05 * level);
        }
    }
    TinnitusProcess::setSynthFactory(nullptr);
}

// The fade before a page change lasts only for the change: the band started
// again on its page plays at its own level, and sets in without a step.
TEST(SwitchFade, TheNextStartAfterAPageChangePlaysAsBefore)
{
    ZeSettings().remove(QStringLiteral("process"));
    WaveData wave;
    ASSERT_TRUE(recordActions({{startGenerator, 0.8},
                               {[](TP *p) { showPage(p, TP::PlayerSource); }, 0.3},
                               {[](TP *p) { showPage(p, TP::GenerateSource); }, 0.2},
                               {startGenerator, 0.8}},
                              wave));
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<float> &x = wave.channel[size_t(ch)];
        const double peak = peakOf(x, 0, x.size());
        ASSERT_GT(peak, 0.01) << "nothing played";
        const std::vector<Onset> starts = onsets(x, 1e-3 * peak, 0.1 * peak);
        ASSERT_EQ(starts.size(), 2u) << "the band did not start twice";
        // Each band from 200 ms after its onset to 100 ms before it ends
        // (the page change, the end of the recording).
        size_t last = x.size();
        while (last > 0 && std::fabs(x[last - 1]) < 1e-3 * peak)
            --last;
        const size_t firstEnd = starts[1].silenceEnd - ms(30.0);
        ASSERT_GT(firstEnd, starts[0].at + ms(400.0));
        ASSERT_GT(last, starts[1].at + ms(400.0)) << "the second band stopped early";
        const double first = peakOf(x, starts[0].at + ms(200.0), firstEnd - ms(100.0));
        const double second = peakOf(x, starts[1].at + ms(200.0), last - ms(100.0));
        const double own = largestStep(x, starts[1].at + ms(200.0), last - ms(100.0));
        const double step = largestStep(x, starts[1].silenceEnd, starts[1].at + ms(20.0));
        std::printf("channel %d: first band at %.4f, second at %.4f; second onset steps %.4f, elsewhere %.4f\n", ch,
                    first, second, step, own);
        // The band is noise: its peaks differ by some per cent between runs.
        EXPECT_GT(second, 0.7 * first);
        EXPECT_LE(step, own + second / 960.0);
    }
}

namespace {

// Every wave file of a folder, the oldest first: each time the wave-file
// driver is opened it starts a file of its own.
bool readWaves(const QString &folder, std::vector<WaveData> &waves, std::string &error)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &file : files) {
        waves.emplace_back();
        if (!readWave(file.filePath(), waves.back(), error))
            return false;
    }
    return true;
}

} // namespace

// File > Setup... > Audio Device while a tone plays, from the wave-file
// driver to "Silent Output" and back: the sound fades out before the old
// driver closes and fades in on the new one. Both recordings of the wave
// driver are measured against the largest step a sine of the tone's level
// makes, 2 A sin(pi f / fs), plus what a 20 ms fade may add.
TEST(DeviceChangeFade, AnotherAudioDeviceFadesTheSoundOutAndIn)
{
    QTemporaryDir files, recordings;
    ASSERT_TRUE(files.isValid() && recordings.isValid());
    const QString tone = writeTone(files.path());
    ASSERT_FALSE(tone.isEmpty());
    const QString waveDriver = QString::fromLatin1(ZeWaveFileDriver::kName);
    const QString silentDriver = QString::fromLatin1(ZeSilentDriver::kName);
    resetProgramSettings(QStringLiteral("en"));
    {
        ZeSettings s;
        s.remove(QStringLiteral("appwindow"));
        s.setValue(QStringLiteral("audio/driver"), waveDriver);
        s.setValue(QStringLiteral("waveOutput/folder"), recordings.path());
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/realTime"), true);
        s.setValue(QStringLiteral("waveOutput/maxSeconds"), 30);
    }
    auto app = makeProgramApplication(
        QStringLiteral("UlmisynthDeviceFadeTest"),
        {{ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""},
         {ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    ASSERT_TRUE(app->isAudioOpen());
    installSpectralViews();
    installApplicationFactory();
    auto *window = new TinnitusWindow(app.get());
    ZeAudioSys *sys = ZeAudioSys::instance();
    ASSERT_TRUE(sys && sys->backend());
    EXPECT_EQ(sys->backend()->currentDriverName(), waveDriver);
    const auto play = [sys](double seconds) {
        return waitForCycles(sys, int(std::ceil(seconds * sys->sampleRate() / 512.0)));
    };

    enterPlayer(window->process(), tone);
    setPlay(window->process(), 1.0);
    bool full = play(0.8);
    {
        TinnitusSetup setup(window);
        setup.asioDeviceSelected(silentDriver);
        EXPECT_EQ(sys->backend()->currentDriverName(), silentDriver);
        full = play(0.3) && full;
        setup.asioDeviceSelected(waveDriver);
        EXPECT_EQ(sys->backend()->currentDriverName(), waveDriver);
        full = play(0.8) && full;
    }
    delete window;
    app.reset();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
    EXPECT_TRUE(full);

    std::vector<WaveData> waves;
    std::string error;
    ASSERT_TRUE(readWaves(recordings.path(), waves, error)) << error;
    ASSERT_EQ(waves.size(), 2u) << "one recording before the change and one after it";
    for (WaveData &w : waves) {
        ASSERT_EQ(w.rate, kRate);
        ASSERT_EQ(w.channels, 2);
        // A device is silent before its first frame and after its last: a
        // recording that stops at full level ends with a cut.
        for (std::vector<float> &x : w.channel) {
            x.insert(x.begin(), 0.0f);
            x.push_back(0.0f);
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        // Before the change: the tone until it falls silent for good.
        const Ending before = endingOf(waves[0].channel[size_t(ch)]);
        ASSERT_GT(before.last, before.first + ms(600.0)) << "the tone did not play until the change";
        ASSERT_GT(before.level, 0.01);
        // After it: from the onset on the new device to the quit's fade.
        const std::vector<float> &x = waves[1].channel[size_t(ch)];
        const Ending after = endingOf(x);
        ASSERT_GT(after.last, after.first + ms(600.0)) << "the tone did not come back";
        const double onsetStep = largestStep(x, after.first - 1, after.first + ms(30.0));
        const double firstMs = peakOf(x, after.first, after.first + ms(1.0));
        for (const Ending *e : {&before, &after}) {
            const double bound = 2.0 * e->level * std::sin(M_PI * kToneHz / kRate) + e->level / 960.0;
            const bool cut = e == &before;
            const double step = cut ? e->finalStep : onsetStep;
            std::printf("channel %d, %s: tone at %.4f, own largest step %.4f, a sine's %.4f; %s steps %.4f\n", ch,
                        cut ? "old device" : "new device", e->level, e->own,
                        2.0 * e->level * std::sin(M_PI * kToneHz / kRate), cut ? "its end" : "its onset", step);
            EXPECT_LE(step, bound) << (cut ? "the old device cut the tone" : "the new device set in with a step");
        }
        // A fade of about 20 ms has at most 5 % of the level in its last
        // millisecond, and a rise as much in its first.
        EXPECT_LE(before.finalLevel, 0.05 * before.level);
        EXPECT_LE(firstMs, 0.05 * after.level);
    }
}

// LOOP on a tone of a whole number of periods but no whole number of
// blocks, at the output's rate and at half of it (converted by the
// player's reader): what plays goes on across every wrap at the tone's
// level, and steps no more than a sine of that level does. The file starts
// at a zero crossing, so each wrap falls where the tone is steepest and a
// held frame there would step twice as far.
TEST(LoopWrap, ALoopedToneGoesOnAcrossEveryWrap)
{
    const double hz = kRate / 48.0; // 1 kHz
    for (const int rate : {kRate, kRate / 2}) {
        SCOPED_TRACE(rate);
        QTemporaryDir files;
        ASSERT_TRUE(files.isValid());
        // 201 periods: at 48 kHz 432 frames past the last whole block.
        const size_t frames = size_t(201 * rate / 1000);
        std::vector<float> tone(frames);
        for (size_t i = 0; i < frames; ++i)
            tone[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / rate));
        const QString path = QDir(files.path()).filePath(QStringLiteral("loop.wav"));
        ASSERT_TRUE(writeWave(path, rate, tone, tone));

        ZeSettings().remove(QStringLiteral("process"));
        WaveData wave;
        ASSERT_TRUE(recordActions({{[&](TP *p) {
                                        enterPlayer(p, path);
                                        p->player()->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
                                        setPlay(p, 1.0);
                                    },
                                    2.0}},
                                  wave));
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<float> &x = wave.channel[size_t(ch)];
            const size_t first = firstSound(x, 1e-6f);
            size_t last = x.size();
            while (last > first && x[last - 1] == 0.0f)
                --last;
            // Settled: from 300 ms in (ten wraps and more follow) to 100 ms
            // before the engine was shut down.
            ASSERT_GT(last, first + ms(1500.0)) << "the loop did not play on";
            const size_t from = first + ms(300.0), to = last - ms(100.0);
            const double level = peakOf(x, from, to);
            ASSERT_GT(level, 0.01) << "nothing played";
            const double step = largestStep(x, from, to);
            const double sine = 2.0 * level * std::sin(M_PI * hz / kRate);
            // The quietest millisecond (one period) anywhere: a gap at a
            // wrap shows as a dip.
            double quietest = level;
            for (size_t i = from; i + ms(1.0) <= to; i += ms(0.25))
                quietest = std::min(quietest, peakOf(x, i, i + ms(1.0)));
            std::printf("%d Hz file, channel %d: looped tone at %.4f, quietest millisecond at %.4f; largest step "
                        "%.4f, a sine's %.4f\n",
                        rate, ch, level, quietest, step, sine);
            EXPECT_GE(quietest, 0.9 * level);
            EXPECT_LE(step, sine + level / 960.0);
        }
    }
}
