// PortAudio output: the hearing-safety copy, and a machine without a sound
// device, which must list nothing and fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QFileInfo>

#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/host/ZeAsioHost.h"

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

TEST(PortAudioDriver, NoDeviceListsNothingAndFailsCleanly)
{
    // CI machines have no sound device: PortAudio reports none, and no entry
    // appears, not even the default output.
    const bool noSoundDevice = !QFileInfo::exists("/dev/snd");
    const std::vector<ZeAsioDriverEntry> entries = ZePortAudioDriver::entries();
    if (noSoundDevice) {
        EXPECT_TRUE(entries.empty());
    }

    // An entry whose device went away: init fails, nothing hangs or leaks a stream.
    ZeAsioDriverList::injectTable({ZeAsioDriverEntry{
        "Gone", [] { return std::make_unique<ZePortAudioDriver>("Gone", ZePortAudioDriver::Device{"ALSA", "gone", 0}); },
        ""}});
    {
        ZeAsioDriverList list;
        ASSERT_TRUE(list.loadDriver("Gone"));
        ASIODriverInfo info{};
        EXPECT_NE(ASIOInit(&info), kAsioOk);
        EXPECT_NE(info.errorMessage[0], '\0');
        EXPECT_EQ(ASIOStart(), kAsioNotPresent);
        EXPECT_EQ(ASIOExit(), kAsioNotPresent);
    }
    ZeAsioDriverList::clearInjectedTable();
}

TEST(PortAudioDriver, EntriesAreValidNames)
{
    // Whatever this machine has: every name is usable and unique.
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

} // namespace
