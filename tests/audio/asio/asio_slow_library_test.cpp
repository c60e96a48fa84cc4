// A sound library that answers late or never, as libjack does when its
// store cannot be joined (18 s for each use): the start, a choice in Setup
// and the end all go on at once, and no step of the window's event loop
// waits on it. The output helper is replaced by one that keeps silent.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "audio/ZeAudioSys.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeOutputHelper.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/support/SineOutput.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

int64_t longestStep(int ms, const std::function<bool()> &done = {})
{
    return ulmitest::runEventsTimed(ms, done);
}

// The program's audio system over the built-in drivers, the silent helper
// in place of the real one.
class SlowLibrary : public testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        const QString fake = QCoreApplication::applicationDirPath() + QStringLiteral("/slow_output_helper");
        ASSERT_TRUE(QFileInfo(fake).isExecutable()) << fake.toStdString();
        ZeOutputHelper::setProgram(fake);
        setenv("ULMI_SLOW_OUTPUT", GetParam(), 1);
        setenv("ULMI_SLOW_OUTPUT_MS", "18000", 1);
        m_factory = ZeAudioSys::backendFactory();
        ZeAsioDriverList::clearInjectedTable();
        ZeSettings().setValue(QStringLiteral("audio/driver"), QString::fromLatin1(ZePortAudioDriver::kDefaultName));
        ZeAsio::registerBackend();
    }
    void TearDown() override
    {
        ZeAudioSys::setBackendFactory(m_factory);
        ZeSettings().remove(QStringLiteral("audio/driver"));
        ZeOutputHelper::setProgram(QString());
        unsetenv("ULMI_SLOW_OUTPUT");
        unsetenv("ULMI_SLOW_OUTPUT_MS");
    }

    ZeAudioBackendFactory m_factory = nullptr;
};

TEST_P(SlowLibrary, HoldsUpNeitherTheStartNorTheWindowNorTheEnd)
{
    testing::internal::CaptureStderr();
    ulmitest::OwnClock startClock;
    auto *sys = new ZeAudioSys(nullptr, false);
    const int64_t startTook = startClock.elapsedMs();
    // The start's own work, several times slower in a sanitizer's build; a
    // wait for the library would take its 18 s.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(startTook, 250) << "the start waited for the sound library";
#else
    EXPECT_LT(startTook, 100) << "the start waited for the sound library";
#endif

    // The list or the open is given up within its bound; the start goes on
    // to the silent output and says why, the window's thread free all along.
    const int64_t whileStarting = longestStep(40000, [sys] { return !sys->isStarting(); });
    EXPECT_FALSE(sys->isStarting());
    EXPECT_LT(whileStarting, 100);
    ASSERT_TRUE(sys->isOpen());
    EXPECT_EQ(sys->backend()->currentDriverName(), QLatin1String(ZeSilentDriver::kName));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(ZePortAudioDriver::kDefaultName), std::string::npos) << printed;
    EXPECT_NE(printed.find("Silent Output"), std::string::npos) << printed;

    // Setup's choice of it again: at once, answered later.
    testing::internal::CaptureStderr();
    if (sys->backend()->driverNames().contains(QLatin1String(ZePortAudioDriver::kDefaultName))) {
        const ulmitest::OwnClock choice;
        sys->setDriver(QString::fromLatin1(ZePortAudioDriver::kDefaultName));
        EXPECT_LT(choice.elapsedMs(), 100) << "the choice waited for the sound library";
        EXPECT_LT(longestStep(1000), 100);
    }

    // The end, while that open is still on its way: well within the quit's
    // second, where a wait for the library would take its 18 s. (The end
    // saves the settings and syncs them, which a busy disk holds up a while,
    // so the window's 100 ms step bound is not the measure here.)
    const int64_t began = milliseconds();
    sys->shutdown();
    sys->release();
    EXPECT_LT(milliseconds() - began, 1000) << "the end waited for the sound library";
    testing::internal::GetCapturedStderr();
    // The helpers that will not end are killed soon after.
    EXPECT_TRUE(ulmitest::runEventsUntil([] { return ZeOutputHelper::liveProcesses() == 0; }, 5000))
        << ZeOutputHelper::liveProcesses() << " helper processes left";
}

// "list": the device list never comes; "open": the list comes at once and
// opening the device never answers.
INSTANTIATE_TEST_SUITE_P(Where, SlowLibrary, testing::Values("list", "open"));

} // namespace
