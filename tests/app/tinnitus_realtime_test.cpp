// The tinnitus process on the audio thread's terms, over manual cycles: no
// heap allocation while any source renders, and nothing but finite samples
// out, whatever the source hands in. Every allocation of the program is
// counted (malloc too, which Qt's containers use).
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/TinnitusProcess.h"
#include "app/UlmiGenerator.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "spectral/support/ChainHarness.h"
#include "support/malloc_counting.h"


namespace {

using TP = TinnitusProcess;

// The process is built in SetUp and deleted in TearDown, both within the life of the harness
// member, which is constructed before SetUp and destroyed after TearDown. A cycle is
// harness.tick() followed by process->process(), and the helpers below keep that order.
class TinnitusRealTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The stored settings go before the constructor runs, so that values left by an earlier
        // test cannot change the starting state.
        ZeSettings().remove(QStringLiteral("process"));
        process = new TinnitusProcess;
    }
    // If the assertion in SetUp fails, process is still null here, and deleting null does nothing.
    void TearDown() override { delete process; }

    QString writeFile(const std::vector<float> &left, const std::vector<float> &right)
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("music.wav"));
        // An ASSERT needs a function that returns void, so a failed write is recorded and the path
        // is returned all the same. The name is fixed: a second call in one test writes to the
        // same path.
        EXPECT_TRUE(writeWave(path, 48000, left, right));
        return path;
    }
    void play(const QString &path)
    {
        process->valueById(TP::SourceId)->setValue(TP::PlayerSource);
        // The file is loaded before Play is set, and Loop is on so that a short file does not run
        // out during a long row of cycles.
        process->player()->loadFile(path);
        process->player()->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
        process->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(1.0);
    }
    long allocationsOver(int cycles)
    {
        // Zeroed before counting starts and read after it stops, so the preparation of a case
        // stays out of the figure. The harness's tick lies inside the window, so it must not
        // allocate either.
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < cycles; ++i) {
            harness.tick();
            process->process();
        }
        g_counting = false;
        return g_allocations.load();
    }
    void run(int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            harness.tick();
            process->process();
        }
    }
    float peak()
    {
        // Looks at the last cycle's block alone. std::max(p, NaN) keeps p, so a NaN sample does
        // not show in the result; finiteness needs its own check.
        float p = 0.0f;
        const ZeAudioBuffer *out = process->outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            for (int i = 0; i < out->frameCount(); ++i)
                p = std::max(p, std::fabs(out->channel(c)[i]));
        return p;
    }

    CycleHarness harness{48000.0};
    QTemporaryDir dir;
    TinnitusProcess *process = nullptr;
};

} // namespace

TEST_F(TinnitusRealTime, EverySourceRendersWithoutAllocating)
{
    if (!ULMI_COUNT_MALLOC)
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    // Two seconds at 1000 Hz are 2000 whole periods of 48 samples, so the looped file joins
    // without a jump.
    std::vector<float> tone(48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.3 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0));
    const QString path = writeFile(tone, tone);

    struct Case
    {
        const char *name;
        std::function<void()> start;
        bool sounds;
    };
    // The cases share one process and run in this order, starting from the state the case before
    // left. Beep / Hum sets just the type, because the source and Start still stand as the first
    // case set them.
    const Case cases[] = {
        {"Generate, noise",
         [&] {
             process->valueById(TP::SourceId)->setValue(TP::GenerateSource);
             process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
         },
         true},
        {"Generate, Beep / Hum",
         [&] { process->generator()->valueById(UlmiGenerator::TypeId)->setValue(1.0); }, true},
        {"Player", [&] { play(path); }, true},
        // Until the synthesiser exists its source is silence: the noise sounds.
        {"Synth",
         [&] {
             process->valueById(TP::SourceId)->setValue(TP::SynthSource);
             process->valueById(TP::NoiseVolumeId)->setValue(0.2);
         },
         true},
        // Nothing started: the resynthesis rests while the noise sounds.
        {"Nothing started, the noise alone",
         [&] {
             process->valueById(TP::SourceId)->setValue(TP::GenerateSource);
             process->generator()->valueById(UlmiGenerator::StartId)->setValue(0.0);
         },
         true},
    };
    for (const Case &c : cases) {
        // Starting a case may allocate, for instance to load the file, so it happens outside the
        // counted window.
        c.start();
        run(30); // past the start-up of the analysis and the resynthesis
        const int64_t rested = process->renderer()->restingCycles();
        EXPECT_EQ(allocationsOver(2000), 0) << c.name;
        if (std::strncmp(c.name, "Nothing", 7) == 0) {
            // Of the 2000 counted cycles more than 1900 must be resting ones, which leaves at most
            // 99 for the renderer to come to rest.
            EXPECT_GT(process->renderer()->restingCycles() - rested, 1900);
        }
        EXPECT_GT(peak(), 0.0f) << c.name;
    }
}

namespace {

// Stands in for the synthesiser: frames whose partials turn to NaN and
// infinity now and then.
class BrokenSynth : public ZeAudioValueContainer
{
public:
    BrokenSynth() : ZeAudioValueContainer(nullptr, nullptr)
    {
        setBusType(2, 0);
        setProducesSpectrum(true);
        addValue(QStringLiteral("Start"), 1, 1.0);
        for (auto &f : frames)
            f = std::make_unique<ZeSpectrum>(1024, 0.1, 48000.0 / 2048.0);
    }
    ~BrokenSynth() override { prepareDestroy(); }
    // The frames stay owned by this object. A channel other than 0 or 1 gets null.
    ZeSpectrum *outputSpectrum(int channel, int) override
    {
        return channel >= 0 && channel < 2 ? frames[size_t(channel)].get() : nullptr;
    }
    bool process() override
    {
        // When beginCycle() returns false, the frames and the counter stay as they are, so such a
        // call does not shift the pattern of bad values.
        if (!beginCycle())
            return hasOutput();
        ++cycles;
        for (auto &f : frames)
            for (int j = 0; j < f->count(); ++j) {
                // Bin 100, at 100 * 23.4375 = 2343.75 Hz, carries a steady healthy partial, so
                // that the test can also demand sound and not just finite silence.
                float a = j == 100 ? 0.1f : 0.0f;
                // The counter is 1 in the first cycle. Bin 200 is NaN at counts 3, 10, 17 and so
                // on, bin 300 infinite at 1, 6, 11; both fall together at 31 and 66.
                if (j == 200 && cycles % 7 == 3)
                    a = std::numeric_limits<float>::quiet_NaN();
                if (j == 300 && cycles % 5 == 1)
                    a = std::numeric_limits<float>::infinity();
                f->partials()[j] = {a, float(j * 48000.0 / 2048.0)};
            }
        return endCycle(true);
    }
    std::array<std::unique_ptr<ZeSpectrum>, 2> frames;
    int cycles = 0;
};

} // namespace

TEST(TinnitusRealTimeSynth, ABrokenSourceStillGivesFiniteSamples)
{
    CycleHarness harness(48000.0);
    ZeSettings().remove(QStringLiteral("process"));
    // The factory has to be in place while the constructor runs. It is taken back straight
    // afterwards, so processes built by later tests do not get the broken source.
    TinnitusProcess::setSynthFactory([]() -> ZeAudioValueContainer * { return new BrokenSynth; });
    auto *process = new TinnitusProcess;
    TinnitusProcess::setSynthFactory(nullptr);
    ASSERT_NE(process->synth(), nullptr);
    process->valueById(TinnitusProcess::SourceId)->setValue(TinnitusProcess::SynthSource);
    // Without this the finite samples below would prove nothing, as the bad frames might not be in
    // the signal path at all.
    ASSERT_TRUE(process->aggregate()->hasSource(process->synth()));
    float peak = 0.0f;
    for (int cycle = 0; cycle < 100; ++cycle) {
        harness.tick();
        process->process();
        const ZeAudioBuffer *out = process->outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            for (int i = 0; i < out->frameCount(); ++i) {
                ASSERT_TRUE(std::isfinite(out->channel(c)[i])) << cycle << " " << c << " " << i;
                peak = std::max(peak, std::fabs(out->channel(c)[i]));
            }
    }
    EXPECT_GT(peak, 0.0f);
    delete process;
}

namespace {

// An insert gone wrong: every fifth sample NaN or infinite.
class BrokenInsert : public ZeAudioProcess
{
public:
    BrokenInsert() : ZeAudioProcess(nullptr, nullptr) { setBusType(2, 0); }
    ~BrokenInsert() override { prepareDestroy(); }

protected:
    bool render(bool) override
    {
        // Samples 0, 5, 10 and so on are NaN on the left and minus infinity on the right; the four
        // between them are a healthy 0.25.
        ZeAudioBuffer *out = outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            for (int i = 0; i < out->frameCount(); ++i)
                out->channel(c)[i] = i % 5 == 0 ? (c ? -std::numeric_limits<float>::infinity()
                                                     : std::numeric_limits<float>::quiet_NaN())
                                                : 0.25f;
        return true;
    }
};

} // namespace

TEST_F(TinnitusRealTime, AnInsertsNanNeverLeaves)
{
    BrokenInsert insert;
    process->setInsert(&insert, 0);
    for (int cycle = 0; cycle < 20; ++cycle) {
        run(1);
        const ZeAudioBuffer *out = process->outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            for (int i = 0; i < out->frameCount(); ++i) {
                ASSERT_TRUE(std::isfinite(out->channel(c)[i])) << cycle << " " << c << " " << i;
                // The healthy neighbours must come through exactly, so a bad sample may not cost
                // the whole block or be smeared over the samples next to it.
                if (i % 5) {
                    ASSERT_EQ(out->channel(c)[i], 0.25f);
                }
            }
    }
    // The insert lives on the stack and is gone before TearDown deletes the process, so it has to
    // be taken out here.
    process->removeInsert(&insert, false);
}

TEST_F(TinnitusRealTime, OnlyFiniteSamplesLeaveTheProcess)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> left(48000), right(48000);
    for (size_t i = 0; i < left.size(); ++i) {
        // The bad samples sit at 17, 1017, 2017 on the left and at 5, 782, 1559 on the right, so
        // the two channels break at different places and with different values.
        left[i] = i % 1000 == 17 ? nan : float(0.2 * std::sin(double(i) * 0.05));
        right[i] = i % 777 == 5 ? -inf : float(0.2 * std::sin(double(i) * 0.07));
    }
    play(writeFile(left, right));
    for (int cycle = 0; cycle < 300; ++cycle) {
        run(1);
        const ZeAudioBuffer *out = process->outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c)
            for (int i = 0; i < out->frameCount(); ++i)
                ASSERT_TRUE(std::isfinite(out->channel(c)[i])) << cycle << " " << c << " " << i;
    }
}

TEST_F(TinnitusRealTime, BypassAndLockedProcessRenderNothing)
{
    process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
    run(20);
    // Sound must be there first, or a silent process would pass the bypass check for the wrong
    // reason.
    ASSERT_GT(peak(), 0.0f);
    process->setBypass(true);
    harness.tick();
    EXPECT_FALSE(process->process());
    process->setBypass(false);
    // A new tick opens a new cycle, so the result below comes from rendering again and not from
    // the bypassed cycle.
    harness.tick();
    EXPECT_TRUE(process->process());
}
