// PortAudio output: the hearing-safety copy, and a machine without a sound
// device, which must list nothing and fail cleanly.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <QFileInfo>

#include "audio/asio/drivers/ZePortAudioDriver.h"
#include "audio/asio/host/ZeAsioHost.h"

namespace {

// The PortAudio driver over a made-up device: the stream seam records the
// rates streams open at and refuses the rates listed.
class SeamedPortAudio : public ZePortAudioDriver
{
public:
    SeamedPortAudio() : ZePortAudioDriver("Seamed", Device{}) {}
    ~SeamedPortAudio() override { exit(); }

    std::vector<double> opened;
    std::vector<double> refused;
    int closes = 0;
    bool streaming = false;

protected:
    ASIOError openDevice(ASIODriverInfo *) override
    {
        Format &f = mutableFormat();
        f.rates = {44100.0, 48000.0, 96000.0};
        f.rate = 48000.0;
        return kAsioOk;
    }
    void closeDevice() override {}
    ASIOError openStream(double rate) override
    {
        if (std::find(refused.begin(), refused.end(), rate) != refused.end())
            return kAsioHardwareFailure;
        opened.push_back(rate);
        streaming = true;
        return kAsioOk;
    }
    void closeStream() override
    {
        if (streaming)
            ++closes;
        streaming = false;
    }
};

void noSwitch(int32_t, ASIOBool) {}

// Calls the message handler a sound library holds in an exported variable,
// the way the library reports an error of its own; false when the library
// is not in this process.
using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
using JackHandler = void (*)(const char *);

bool callLibraryHandlers(const char *soname, const char *variable, bool alsa)
{
    void *library = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    if (void *handler = dlsym(library, variable)) {
        if (alsa) {
            if (AlsaHandler h = *static_cast<AlsaHandler *>(handler))
                h("probe.c", 1, "probe", -2, "%s", "a probe message");
        } else if (JackHandler h = *static_cast<JackHandler *>(handler)) {
            h("a probe message");
        }
    }
    dlclose(library);
    return true;
}

TEST(PortAudioDriver, RateChangeWhileRunningReopensTheStreamOrIsRefused)
{
    SeamedPortAudio driver;
    ASIODriverInfo info{};
    ASSERT_EQ(driver.init(&info), kAsioOk);
    ASIOBufferInfo buffers[2] = {{0, 0, {nullptr, nullptr}}, {0, 1, {nullptr, nullptr}}};
    ASIOCallbacks callbacks{&noSwitch, nullptr, nullptr, nullptr};
    ASSERT_EQ(driver.createBuffers(buffers, 2, ZePortAudioDriver::kBufferFrames, &callbacks), kAsioOk);

    // Stopped: the rate is only noted, the next start opens at it.
    EXPECT_EQ(driver.setSampleRate(44100.0), kAsioOk);
    EXPECT_TRUE(driver.opened.empty());
    ASSERT_EQ(driver.start(), kAsioOk);
    EXPECT_EQ(driver.opened, std::vector<double>{44100.0});

    // Running: the stream is reopened at the new rate.
    EXPECT_EQ(driver.setSampleRate(48000.0), kAsioOk);
    EXPECT_EQ(driver.opened, (std::vector<double>{44100.0, 48000.0}));
    EXPECT_EQ(driver.closes, 1);
    EXPECT_EQ(driver.currentRate(), 48000.0);
    EXPECT_TRUE(driver.streaming);

    // The device will not run at 96 kHz: refused, the old rate plays on.
    driver.refused = {96000.0};
    EXPECT_NE(driver.setSampleRate(96000.0), kAsioOk);
    ASIOSampleRate now = 0.0;
    ASSERT_EQ(driver.getSampleRate(&now), kAsioOk);
    EXPECT_EQ(now, 48000.0);
    EXPECT_EQ(driver.opened.back(), 48000.0);
    EXPECT_TRUE(driver.streaming);

    // A rate the driver does not offer is refused without touching the stream.
    const size_t opens = driver.opened.size();
    EXPECT_NE(driver.setSampleRate(22050.0), kAsioOk);
    EXPECT_EQ(driver.opened.size(), opens);
    EXPECT_TRUE(driver.streaming);
    EXPECT_EQ(driver.stop(), kAsioOk);
    EXPECT_FALSE(driver.streaming);
}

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

TEST(PortAudioLibraryMessages, NothingReachesTheTerminalWhilePortAudioProbes)
{
    testing::internal::CaptureStderr();
    // The first PortAudio use of a start: the device list, then an output
    // that is not there. Without a sound card or a JACK server, ALSA and
    // JACK complain at every probe.
    ZePortAudioDriver::entries();
    ZeAsioDriverList::injectTable({ZeAsioDriverEntry{
        "Gone", [] { return std::make_unique<ZePortAudioDriver>("Gone", ZePortAudioDriver::Device{"ALSA", "gone", 0}); },
        ""}});
    {
        ZeAsioDriverList list;
        ASIODriverInfo info{};
        if (list.loadDriver("Gone"))
            ASIOInit(&info);
    }
    ZeAsioDriverList::clearInjectedTable();
    // And what the libraries would print on any machine.
    const bool alsa = callLibraryHandlers("libasound.so.2", "snd_lib_error", true);
    const bool jack = callLibraryHandlers("libjack.so.0", "jack_error_callback", false)
                      && callLibraryHandlers("libjack.so.0", "jack_info_callback", false);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    // PortAudio as packaged here brings both; elsewhere the check above
    // covers what is loaded.
    if (!alsa || !jack)
        GTEST_SKIP() << "ALSA or JACK is not loaded with PortAudio here";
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
