// The window ends while a driver step that the change bracket gave up on
// still runs: the process and the pools that step may still use outlive the
// window, and what their ends would write is written all the same.
#include <gtest/gtest.h>

#include <QPointer>

#include <atomic>
#include <memory>
#include <thread>

#include "app/TinnitusProcess.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/support/EngineRig.h"
#include "app/support/SynthFixtures.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "spectral/ZeOscillatorPool.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "views/ZeSpectralViews.h"

TEST(ExitWithAHeldStep, TheProcessOutlivesTheWindowAndTheRunIsSaved)
{
    resetProgramSettings(QStringLiteral("en"));
    auto app = makeProgramApplication(QStringLiteral("UlmisynthHeldExitTest"),
                                      {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    ASSERT_TRUE(app->isAudioOpen());
    installSpectralViews();
    installApplicationFactory();
    auto *window = new TinnitusWindow(app.get());
    const QPointer<TinnitusProcess> process(window->process());
    ASSERT_FALSE(process.isNull());
    process->valueById(TinnitusProcess::PitchShiftId)->setValue(0.75);

    // The pools as a cycle reaches them: the voice pool the renderers
    // write, and the frames of a sample of the pool's that a player plays.
    ZeOscillatorPool *const voices = ZeOscillatorPool::instance();
    ZeSpectrumSamplePool *const samples = ZeSpectrumSamplePool::instance();
    ASSERT_NE(voices, nullptr);
    ASSERT_NE(samples, nullptr);
    const QString tone = synthtest::freshFolder(QStringLiteral("exit-held")) + QStringLiteral("/Tone.wav");
    ASSERT_TRUE(synthtest::writeHarmonicTone(tone, 220.0, {0.5, 0.25}, 0.5));
    ZeSpectrumSample *const played = samples->getSample(tone, 220.0, 64);
    ASSERT_NE(played, nullptr);
    const ZeSpectrum *frame = played->frame(0, 0);
    ASSERT_NE(frame, nullptr);
    const int partials = frame->count();
    ASSERT_GT(partials, 0);

    // A step that a wait gave up on, still running on its thread, where it
    // goes on to use both pools.
    std::atomic<bool> inside{false}, letGo{false};
    int freeBlocks = -1;
    float amplitudes = -1.0f;
    std::thread step([&] {
        ZeDriverStep::open();
        inside = true;
        while (!letGo.load())
            std::this_thread::yield();
        voices->requestReset();
        freeBlocks = voices->freeBlocks();
        float sum = 0.0f;
        for (int j = 0; j < partials; ++j)
            sum += frame->partials()[j].amplitude;
        amplitudes = sum;
        ZeDriverStep::close();
    });
    while (!inside.load())
        std::this_thread::yield();
    ZeDriverStep::giveUp();
    delete window;
    EXPECT_FALSE(process.isNull());
    EXPECT_EQ(ZeOscillatorPool::instance(), voices) << "the voice pool went while the step runs";
    EXPECT_EQ(ZeSpectrumSamplePool::instance(), samples) << "the sample pool went while the step runs";
    EXPECT_DOUBLE_EQ(ZeSettings().value(QStringLiteral("process/pitchShift")).toDouble(), 0.75);

    letGo = true;
    step.join();
    EXPECT_EQ(ZeDriverStep::lateStep(), 0u);
    EXPECT_EQ(freeBlocks, voices->freeBlocks());
    EXPECT_GE(amplitudes, 0.0f);
    // What the program's end would do, in the window's order.
    delete process.data();
    delete samples;
    delete voices;
    app.reset();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
}
