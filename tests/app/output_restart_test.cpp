// The output's sound server goes away under the running program: the window
// says that nothing plays, the setup dialog's shown entry tries it again,
// and the saved choice stays.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTranslator>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/TinnitusSetup.h"
#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "app/support/EngineRig.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/support/ZeTestDriver.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"
#include "views/ZeSpectralViews.h"

namespace {

// The status widget may be null, which counts as not shown. isHidden() asks for the widget's own
// hidden state, so the answer does not depend on the window being visible on screen.
bool statusShown(TinnitusWindow *window)
{
    return window->audioStatus() && !window->audioStatus()->isHidden();
}

// The output is opened, made to fail with reopening blocked, tried again through the dialog while
// still blocked, then once more with the block lifted. Init calls counted at the test driver tell
// a real new attempt from a selection that did nothing.
TEST(OutputRestart, TheWindowTellsAndSetupTriesTheShownDriverAgain)
{
    resetProgramSettings(QStringLiteral("en"));
    // The choice is stored after the settings reset and before the application is made, so the
    // start finds "Server" as the saved driver.
    ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Server"));
    auto server = ZeTestDriverRig::create();
    std::unique_ptr<ZeSingleApplication> app = makeProgramApplication(
        QStringLiteral("UlmisynthRestartTest"),
        {server->entry("Server"),
         {ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    ASSERT_TRUE(app->isAudioOpen());
    installSpectralViews();
    installApplicationFactory();
    auto *window = new TinnitusWindow(app.get());
    window->show();
    QCoreApplication::processEvents();
    ZeAudioSys *sys = ZeAudioSys::instance();
    ZeAsio *host = ZeAsio::instance();
    ASSERT_TRUE(sys && host);
    ASSERT_EQ(sys->backend()->currentDriverName(), QStringLiteral("Server"));
    EXPECT_FALSE(statusShown(window));
    // Only the dialog tries it again here.
    host->setRetryInterval(600000);

    // Init is made to fail before the device does, so an attempt to reopen cannot succeed and the
    // output stays closed for the checks below.
    server->failCall(ZeAsioCall::Init, kAsioNotPresent);
    testing::internal::CaptureStderr();
    server->driver()->failDevice();
    // This delivers just the host's queued calls, without a full event loop, so the closed state
    // can be checked before the window reacts.
    QCoreApplication::sendPostedEvents(host, QEvent::MetaCall);
    ASSERT_FALSE(sys->isOpen());
    // The window's own timer shows it.
    EXPECT_TRUE(ulmitest::runEventsUntil([window] { return statusShown(window); }, 3000));
    ASSERT_TRUE(window->audioStatus());
    EXPECT_TRUE(window->audioStatus()->text().contains(QStringLiteral("\"Server\"")))
        << window->audioStatus()->text().toStdString();

    {
        TinnitusSetup setup(window);
        EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Server"));
        // The count starts from zero here, so the one Init expected below belongs to the selection
        // alone.
        server->clearCalls();
        setup.asioDeviceSelected(QStringLiteral("Server"));
        EXPECT_EQ(server->callCount(ZeAsioCall::Init), 1) << "the shown driver is tried again";
        EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Server"));
        EXPECT_FALSE(sys->isOpen());

        // With the failure lifted, the same selection of the same entry now opens the output and
        // fills the list of outputs.
        server->clearFailures();
        setup.asioDeviceSelected(QStringLiteral("Server"));
        EXPECT_TRUE(sys->isOpen());
        EXPECT_EQ(setup.driverList()->currentText(), QStringLiteral("Server"));
        EXPECT_GT(setup.outputList()->count(), 0);

        // One that plays is left alone.
        server->clearCalls();
        setup.asioDeviceSelected(QStringLiteral("Server"));
        EXPECT_EQ(server->callCount(ZeAsioCall::Init), 0);
    }
    testing::internal::GetCapturedStderr();
    // The status is refreshed directly instead of waiting for the window's timer.
    window->updateAudioStatus();
    EXPECT_FALSE(statusShown(window));

    delete window;
    app.reset();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
    // Read after the application is gone, so a change of the saved driver made during shutdown
    // would show here too.
    EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/driver")).toString(), QStringLiteral("Server"));
}

TEST(OutputRestart, TheStatusHasItsGermanText)
{
    // The build puts the translation into the build folder.
    QTranslator german;
    ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath() + QStringLiteral("/../translation/ulmisynth_de.qm")));
    // The lookup needs the exact context and source text: if either is reworded without the
    // translation following, translate() finds nothing and the comparison fails. The %1 stays in
    // the result because no name is filled in here.
    EXPECT_EQ(german.translate("TinnitusWindow", "No sound: the audio output \"%1\" is not available. Trying again..."),
              QString::fromUtf8("Kein Ton: Die Audioausgabe „%1“ ist nicht verfügbar. Neuer Versuch läuft..."));
    EXPECT_EQ(german.translate("TinnitusWindow", "No sound: no audio output is open."),
              QString::fromUtf8("Kein Ton: Es ist keine Audioausgabe offen."));
}

} // namespace
