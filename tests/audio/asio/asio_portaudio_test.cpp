// PortAudio output: the hearing-safety copy, the names of the entries, and
// a machine without a sound device, which must list nothing and fail
// cleanly, with PortAudio and its libraries kept out of the program.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <QFileInfo>

#include <QCoreApplication>

#include "audio/asio/drivers/ZeOutputHelper.h"
#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/drivers/ZePortAudioNames.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

TEST(PortAudioDriver, CopyClampsAndSilencesNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float left[] = {0.5f, 1.5f, -2.0f, nan, inf, -inf, -1.0f, 1.0f};
    const float right[] = {-0.25f, 0.0f, 1e30f, 0.5f, nan, 0.0f, 1.0f, -1.0f};
    const float *channels[] = {left, right};

    float stereo[16];
    ZePortAudioDriver::copyToDevice(channels, 2, 8, stereo, 2);
    const float expectL[] = {0.5f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    const float expectR[] = {-0.25f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, -1.0f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(stereo[2 * i], expectL[i]) << i;
        EXPECT_EQ(stereo[2 * i + 1], expectR[i]) << i;
    }

    // A device with more channels than the driver fills gets silence there.
    const float *withGap[] = {left, nullptr};
    float four[32];
    ZePortAudioDriver::copyToDevice(withGap, 2, 8, four, 4);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(four[4 * i], expectL[i]);
        EXPECT_EQ(four[4 * i + 1], 0.0f);
        EXPECT_EQ(four[4 * i + 2], 0.0f);
        EXPECT_EQ(four[4 * i + 3], 0.0f);
    }

    float mono[8];
    ZePortAudioDriver::copyToDevice(channels, 2, 8, mono, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mono[i], 0.5f * (expectL[i] + expectR[i])) << i;
        EXPECT_LE(std::fabs(mono[i]), 1.0f);
    }
}

TEST(PortAudioDriver, StreamCarriesTheChannelsTheDeviceReallyHas)
{
    // What PortAudio lists on Linux: cards by their ALSA hardware name, the
    // plug-ins and sound servers by the name ALSA gives them.
    struct Case {
        const char *hostApi;
        const char *name;
        int reported;
        int expected;
    };
    const Case cases[] = {
        // Sound servers and plug-ins report all they would accept.
        {"ALSA", "default", 32, 2},
        {"ALSA", "pulse", 32, 2},
        {"ALSA", "pipewire", 64, 2},
        {"ALSA", "sysdefault", 128, 2},
        {"ALSA", "dmix", 2, 2},
        {"OSS", "/dev/dsp", 16, 2},
        {"ALSA", "default", 1, 1},
        // Cards, their surround plug-ins and JACK's ports are what they say.
        {"ALSA", "HDA Intel PCH: ALC892 Analog (hw:0,0)", 8, 8},
        {"ALSA", "USB Audio: - (hw:1,0)", 4, 4},
        {"ALSA", "USB Headset: Audio (hw:2,0)", 2, 2},
        {"ALSA", "USB Mic: Mono (hw:3,0)", 1, 1},
        {"ALSA", "surround51", 6, 6},
        {"JACK Audio Connection Kit", "system", 6, 6},
        // Beyond what the driver carries, or nothing at all.
        {"ALSA", "Big Card: Multi (hw:4,0)", 26, 8},
        {"ALSA", "default", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZePortAudioDriver::streamChannels(c.hostApi, c.name, c.reported), c.expected)
            << c.hostApi << " - " << c.name << " reporting " << c.reported;
}

// Waits (the event loop running) for the device list the host asked for.
bool listArrived(int timeoutMs)
{
    return ulmitest::runEventsUntil([] { return ZePortAudioDriver::entriesComplete(); }, timeoutMs);
}

// Opens the entry through the host calls as the driver host does, waiting
// for an init that answers later; the last init's answer.
ASIOError initWaiting(ASIODriverInfo &info, int timeoutMs)
{
    ASIOError r = ASIOInit(&info);
    const int64_t until = milliseconds() + timeoutMs;
    while (r == kAsioPending && milliseconds() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sleepMs(2);
        r = ASIOInit(&info);
    }
    return r;
}

TEST(PortAudioDriver, NoDeviceListsNothingAndFailsCleanly)
{
    // CI machines have no sound device: PortAudio reports none, and no entry
    // appears, not even the default output.
    const bool noSoundDevice = !QFileInfo::exists("/dev/snd");
    ZePortAudioDriver::refreshEntries();
    ASSERT_TRUE(listArrived(20000));
    const std::vector<ZeAsioDriverEntry> entries = ZePortAudioDriver::entries();
    if (noSoundDevice) {
        EXPECT_TRUE(entries.empty());
    }

    // An entry whose device went away: init answers later that it failed,
    // with a reason; nothing hangs, and its helper is gone soon after.
    ZeAsioDriverList::injectTable({ZeAsioDriverEntry{
        "Gone", [] { return std::make_unique<ZePortAudioDriver>("ALSA - gone"); }, ""}});
    {
        ZeAsioDriverList list;
        ASSERT_TRUE(list.loadDriver("Gone"));
        ASIODriverInfo info{};
        EXPECT_EQ(ASIOInit(&info), kAsioPending) << "the device is opened elsewhere";
        EXPECT_EQ(initWaiting(info, 20000), kAsioNotPresent);
        EXPECT_STREQ(info.errorMessage, "output device not found");
        EXPECT_EQ(ASIOStart(), kAsioNotPresent);
        EXPECT_EQ(ASIOExit(), kAsioNotPresent);
    }
    ZeAsioDriverList::clearInjectedTable();
    EXPECT_TRUE(ulmitest::runEventsUntil([] { return ZeOutputHelper::liveProcesses() == 0; }, 5000))
        << ZeOutputHelper::liveProcesses() << " helper processes left";
}

TEST(PortAudioLibraryMessages, NothingReachesTheTerminalAndNoSoundLibraryEntersTheProgram)
{
    testing::internal::CaptureStderr();
    // The first PortAudio use of a start: the device list, then an output
    // that is not there. Without a sound card or a JACK server, ALSA and
    // JACK complain at every probe, in the helper, whose messages go nowhere.
    ZePortAudioDriver::refreshEntries();
    ASSERT_TRUE(listArrived(20000));
    ZeAsioDriverList::injectTable({ZeAsioDriverEntry{
        "Gone", [] { return std::make_unique<ZePortAudioDriver>("ALSA - gone"); }, ""}});
    {
        ZeAsioDriverList list;
        ASIODriverInfo info{};
        if (list.loadDriver("Gone"))
            initWaiting(info, 20000);
    }
    ZeAsioDriverList::clearInjectedTable();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    // The libraries that can hang, spin or abort stay in the helper.
    for (const char *library : {"libportaudio.so.2", "libasound.so.2", "libjack.so.0"}) {
        void *loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_EQ(loaded, nullptr) << library << " is loaded in the program";
        if (loaded)
            dlclose(loaded);
    }
}

TEST(PortAudioDriver, EntriesAreValidNames)
{
    // Whatever this machine has: every name is usable and unique.
    ZePortAudioDriver::refreshEntries();
    ASSERT_TRUE(listArrived(20000));
    const std::vector<ZeAsioDriverEntry> entries = ZePortAudioDriver::entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(zeAsioIsValidDriverName(entries[i].name)) << entries[i].name;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(entries[i].name, entries[j].name);
    }
    if (!entries.empty()) {
        EXPECT_EQ(entries.front().name, ZePortAudioDriver::kDefaultName);
    }
}

TEST(PortAudioDriver, EqualDeviceNamesStayReachable)
{
    const std::vector<ZePortAudioDevice> devices = {{"ALSA", "USB Audio: - (hw:1,0)"},
                                                    {"ALSA", "USB Audio: - (hw:1,0)"},
                                                    {"ALSA", "default"},
                                                    {"", "PortAudio Default Output"},
                                                    {"ALSA", "USB Audio: - (hw:1,0)"}};
    const std::vector<std::string> expected = {"ALSA - USB Audio - - (hw:1,0)", "ALSA - USB Audio - - (hw:1,0) #2",
                                               "ALSA - default", " - PortAudio Default Output #2",
                                               "ALSA - USB Audio - - (hw:1,0) #3"};
    const std::vector<std::string> names = zePortAudioEntryNames(devices);
    ASSERT_EQ(names.size(), expected.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], expected[i]) << i;
    EXPECT_TRUE(zePortAudioUsesJack("JACK Audio Connection Kit - system"));
    EXPECT_TRUE(zePortAudioUsesJack("ALSA - jack"));
    EXPECT_FALSE(zePortAudioUsesJack("ALSA - default"));
    EXPECT_FALSE(zePortAudioUsesJack(ZePortAudioDriver::kDefaultName));
}

} // namespace
