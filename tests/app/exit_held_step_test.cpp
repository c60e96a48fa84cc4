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
#include "audio/ZeAbstractAudio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/QGuiValue.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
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

    // A step that a wait gave up on, still running on its thread.
    std::atomic<bool> inside{false}, letGo{false};
    std::thread step([&] {
        ZeDriverStep::open();
        inside = true;
        while (!letGo.load())
            std::this_thread::yield();
        ZeDriverStep::close();
    });
    while (!inside.load())
        std::this_thread::yield();
    ZeDriverStep::giveUp();
    delete window;
    EXPECT_FALSE(process.isNull());
    EXPECT_DOUBLE_EQ(ZeSettings().value(QStringLiteral("process/pitchShift")).toDouble(), 0.75);

    letGo = true;
    step.join();
    EXPECT_EQ(ZeDriverStep::lateStep(), 0u);
    delete process.data();
    app.reset();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
}
