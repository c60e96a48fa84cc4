// The program's window tells the mixer whether anyone can see the meters:
// minimised or hidden, the meter timer stops; shown again, it runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <memory>

#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "views/ZeSpectralViews.h"

// One window goes through show, minimise, restore, hide and delete, and after the steps two
// separate answers are read from the mixer: whether the meters count as seen, and whether their
// timer runs. The settings, driver table and application must exist before the window does.
TEST(MetersSeen, TheMeterTimerStopsWhileTheWindowIsMinimisedOrHidden)
{
    {
        ZeSettings s;
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
        s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
    }
    auto app = makeProgramApplication(QStringLiteral("UlmisynthMetersTest"),
                                      {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    ASSERT_TRUE(app->isAudioOpen());
    installSpectralViews();
    installApplicationFactory();
    const QString previous = QDir::currentPath();
    // The current folder is moved to the parent of the test binary's folder just while the window
    // is built, then put back.
    ASSERT_TRUE(QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    auto *window = new TinnitusWindow(app.get());
    QDir::setCurrent(previous);
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    ASSERT_NE(mixer, nullptr);

    window->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(mixer->metersSeen());

    window->showMinimized();
    // A window manager may apply the state late, so this keeps events running for up to 2000 ms
    // before the mixer is asked.
    QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), 2000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(mixer->metersSeen());
    EXPECT_FALSE(mixer->meterTimerRuns()) << "the meters tick in a minimised window";

    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_TRUE(mixer->metersSeen());
    // Shown, they tick, or sleep over a resting output until it wakes.
    EXPECT_TRUE(mixer->meterTimerRuns() || ZeAsioRest::resting());
    // Waking the output rules out the resting case allowed just above, so from here the timer
    // itself must run.
    ZeAudioSys::wakeOutput();
    EXPECT_TRUE(mixer->meterTimerRuns()) << "shown again, the meters stay still";

    window->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(mixer->metersSeen());
    EXPECT_FALSE(mixer->meterTimerRuns()) << "the meters tick in a hidden window";

    delete window;
    // Without a window the meters are the mixer's again.
    EXPECT_TRUE(mixer->metersSeen());
    app.reset();
    // The driver table and the factory are static and outlive the application, so both are reset
    // for later tests in this process.
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
}
