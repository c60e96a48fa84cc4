// The contract every driver keeps, checked on the test driver in both modes.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/asio/host/ZeAsioHost.h"
#include "audio/asio/host/ZeAsioSamples.h"
#include "audio/support/ZeTestDriver.h"
#include "audio/support/ZeTestHost.h"
#include "core/platform/ZeClock.h"

namespace {

// Checks the test driver through the public ASIO calls and a recording host. load() builds a rig
// from a config, puts it into the injected driver table as "Test" and loads it from there, so it
// has to come before every other step of a test. A test then opens the host, or makes the ASIO
// calls itself, and starts the driver. Buffers are switched either by pump() in manual mode or by
// the driver's own thread in threaded mode. What happened is read from both sides: the host's
// counters, positions and stamps, and the rig's outputs, switch count and call log.
class TestDriverTest : public ::testing::Test
{
protected:
    void load(const ZeTestDriverConfig &config = {})
    {
        rig = ZeTestDriverRig::create(config);
        ZeAsioDriverList::injectTable({rig->entry("Test")});
        list = std::make_unique<ZeAsioDriverList>();
        ASSERT_TRUE(list->loadDriver("Test"));
    }
    void TearDown() override
    {
        // The host closes first, while the driver it has open is still loaded; the injected table
        // is cleared last, so that the next test starts without this entry.
        host.close();
        list.reset();
        ZeAsioDriverList::clearInjectedTable();
    }

    std::shared_ptr<ZeTestDriverRig> rig;
    std::unique_ptr<ZeAsioDriverList> list;
    ZeTestHost host;
};

// The host writes a ramp: frame f of channel c in buffer k is k*1000 + c*100 + f.
void writeRamp(ZeTestHost &host, int half, int channels)
{
    // The half only chooses the memory; k comes from the host's switch count, which is still 0
    // while the first buffer is filled. Buffer 3, channel 1, frame 21 gets 3121, a whole number
    // that a float holds exactly, so tests may compare for equality.
    for (int c = 0; c < channels; ++c) {
        auto *p = static_cast<float *>(host.buffer(false, c, half));
        for (int f = 0; f < host.bufferSize(); ++f)
            p[f] = static_cast<float>(host.switches.load() * 1000 + c * 100 + f);
    }
}

TEST_F(TestDriverTest, ManualPumpAlternatesHalvesAndRecordsOutputs)
{
    ZeTestDriverConfig config;
    config.bufferSize = 64;
    load(config);
    host.fill = [this](int half) { writeRamp(host, half, 2); };
    ASSERT_EQ(host.open(0, 2), kAsioOk);
    EXPECT_EQ(rig->driver()->pump(1), 0); // not started: nothing runs
    // Taken before the start and from the clock the stamps are compared with, so it is a lower
    // bound for the first stamp.
    const int64_t before = nanoseconds();
    ASSERT_EQ(ASIOStart(), kAsioOk);
    EXPECT_EQ(rig->driver()->pump(5), 5);

    EXPECT_EQ(rig->halves(), (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(host.badHalves.load(), 0);
    EXPECT_EQ(host.timeInfoSwitches.load(), 5);
    // A position is that of the buffer's first frame: buffer k of 64 frames reports k * 64, so the
    // first reports 0.
    EXPECT_EQ(host.positions(), (std::vector<int64_t>{0, 64, 128, 192, 256}));
    const std::vector<int64_t> stamps = host.stamps();
    ASSERT_EQ(stamps.size(), 5u);
    EXPECT_GE(stamps[0], before);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i], stamps[i - 1]);
    EXPECT_LE(stamps.back(), nanoseconds());

    // The step of 21 visits frames 0, 21, 42 and 63, both edges of each buffer, so a shift by one
    // frame or a swapped half shows. The last value compared is 4163, at index 319 of channel 1.
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> out = rig->outputFloats(c);
        ASSERT_EQ(out.size(), 5u * 64u);
        for (int k = 0; k < 5; ++k)
            for (int f = 0; f < 64; f += 21)
                EXPECT_EQ(out[static_cast<size_t>(k * 64 + f)], float(k * 1000 + c * 100 + f));
    }
}

TEST_F(TestDriverTest, PlainSwitchAsksForThePosition)
{
    ZeTestDriverConfig config;
    // The switch then carries no position, and the host has to ask for it with a call of its own,
    // which is why that call can fail separately below.
    config.useTimeInfo = false;
    config.bufferSize = 32;
    load(config);
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    rig->driver()->pump(3);
    EXPECT_EQ(host.switches.load(), 3);
    EXPECT_EQ(host.timeInfoSwitches.load(), 0);
    EXPECT_EQ(host.positionFailures.load(), 0);
    EXPECT_EQ(host.positions(), (std::vector<int64_t>{0, 32, 64}));

    // An injected failure reaches the host; position and stamps stay at zero.
    rig->failCall(ZeAsioCall::GetSamplePosition, kAsioNotAdvancing);
    rig->driver()->pump(1);
    EXPECT_EQ(host.positionFailures.load(), 1);
}

TEST_F(TestDriverTest, HostWithoutTimeInfoGetsThePlainSwitch)
{
    load();
    // The driver offers time info by default, as the first test shows, so here the host's refusal
    // alone selects the plain switch.
    host.supportsTimeInfo = false;
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    rig->driver()->pump(2);
    EXPECT_EQ(host.switches.load(), 2);
    EXPECT_EQ(host.timeInfoSwitches.load(), 0);
}

TEST_F(TestDriverTest, ConfiguredChannelsTypeSizeAndRates)
{
    ZeTestDriverConfig config;
    config.inputs = 4;
    config.outputs = 8;
    config.type = ASIOSTInt24MSB;
    config.bufferSize = 256;
    config.minSize = 64;
    config.maxSize = 1024;
    config.granularity = 64;
    config.rate = 44100.0;
    config.inputLatency = 300;
    config.outputLatency = 400;
    load(config);
    // The calls are made directly instead of through host.open(), so that channels can be queried
    // both before and after their buffers exist.
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    int32_t in = 0, out = 0;
    ASSERT_EQ(ASIOGetChannels(&in, &out), kAsioOk);
    EXPECT_EQ(in, 4);
    EXPECT_EQ(out, 8);
    int32_t mn, mx, pref, gran;
    ASSERT_EQ(ASIOGetBufferSize(&mn, &mx, &pref, &gran), kAsioOk);
    EXPECT_EQ(std::vector<int32_t>({mn, mx, pref, gran}), std::vector<int32_t>({64, 1024, 256, 64}));
    int32_t li, lo;
    ASSERT_EQ(ASIOGetLatencies(&li, &lo), kAsioOk);
    EXPECT_EQ(li, 300);
    EXPECT_EQ(lo, 400);
    double rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), kAsioOk);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(ASIOCanSampleRate(96000.0), kAsioOk);
    EXPECT_EQ(ASIOCanSampleRate(22050.0), kAsioNoClock);
    EXPECT_EQ(ASIOSetSampleRate(22050.0), kAsioNoClock);
    ASSERT_EQ(ASIOSetSampleRate(96000.0), kAsioOk);
    ASSERT_EQ(ASIOGetSampleRate(&rate), kAsioOk);
    EXPECT_EQ(rate, 96000.0);

    ASIOChannelInfo ci{};
    // Channel numbers count from 0 and names from 1: output 7 is "Out 8", and 8 is the first
    // number past the eight outputs.
    ci.channel = 7;
    ci.isInput = 0;
    ASSERT_EQ(ASIOGetChannelInfo(&ci), kAsioOk);
    EXPECT_EQ(ci.type, ASIOSTInt24MSB);
    EXPECT_STREQ(ci.name, "Out 8");
    EXPECT_EQ(ci.isActive, 0);
    ci.channel = 8;
    EXPECT_EQ(ASIOGetChannelInfo(&ci), kAsioInvalidParameter);
    ci.channel = 3;
    ci.isInput = 1;
    ASSERT_EQ(ASIOGetChannelInfo(&ci), kAsioOk);
    EXPECT_STREQ(ci.name, "In 4");

    // Sizes: the preferred one, and min + k * granularity within the range.
    ASIOBufferInfo b[2] = {{1, 3, {nullptr, nullptr}}, {0, 7, {nullptr, nullptr}}};
    // 100 lies within the range but 36 above the minimum, not a multiple of 64; 32 is below the
    // minimum and 2048 above the maximum.
    for (int32_t bad : {100, 32, 2048})
        EXPECT_EQ(ASIOCreateBuffers(b, 2, bad, host.callbacks()), kAsioInvalidMode) << bad;
    // The same output twice is refused, and so is input 4 below, the first past inputs 0 to 3.
    ASIOBufferInfo dup[2] = {{0, 1, {nullptr, nullptr}}, {0, 1, {nullptr, nullptr}}};
    EXPECT_EQ(ASIOCreateBuffers(dup, 2, 256, host.callbacks()), kAsioInvalidParameter);
    ASIOBufferInfo outside[1] = {{1, 4, {nullptr, nullptr}}};
    EXPECT_EQ(ASIOCreateBuffers(outside, 1, 256, host.callbacks()), kAsioInvalidParameter);
    // 128 is 64 + 1 * 64: allowed, but not the preferred 256, so the distance checked below proves
    // that the requested size was used.
    ASSERT_EQ(ASIOCreateBuffers(b, 2, 128, host.callbacks()), kAsioOk);
    ASSERT_NE(b[1].buffers[0], nullptr);
    // The two halves of a channel lie back to back: 128 frames of 3 bytes each put the second one
    // 384 bytes after the first.
    EXPECT_EQ(static_cast<unsigned char *>(b[1].buffers[1]) - static_cast<unsigned char *>(b[1].buffers[0]),
              128 * 3);
    // The driver's own view of input 3 is the very memory handed to the host, so what a test
    // writes there is what the host reads.
    EXPECT_EQ(rig->driver()->inputHalf(3, 1), b[0].buffers[1]);
    ci.channel = 7;
    ci.isInput = 0;
    ASSERT_EQ(ASIOGetChannelInfo(&ci), kAsioOk);
    EXPECT_EQ(ci.isActive, 1);
    EXPECT_EQ(ASIODisposeBuffers(), kAsioOk);
    EXPECT_EQ(ASIOExit(), kAsioOk);
}

TEST_F(TestDriverTest, UnsupportedTypesAreReportedAsTheyAre)
{
    for (ASIOSampleType type : {ASIOSTFloat64LSB, ASIOSTDSDInt8MSB1, ASIOSTInt32MSB20}) {
        ZeTestDriverConfig config;
        config.type = type;
        load(config);
        ASSERT_EQ(host.open(), kAsioOk);
        EXPECT_EQ(host.sampleType(), type);
        // Closed in each round, because the next load() replaces the rig and the list this host
        // was opened on.
        host.close();
    }
}

TEST_F(TestDriverTest, ClockSourcesNeverOverrunTheTable)
{
    ZeTestDriverConfig config;
    config.clocks = {"Internal", "Word Clock", "S/PDIF"};
    load(config);
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    ASIOClockSource clocks[4];
    // The pattern makes a write past the given count visible: an index left alone reads as four
    // bytes of 0x5a.
    std::memset(clocks, 0x5a, sizeof clocks);
    // The count goes both ways: room in the table on entry, entries written on return. With room
    // for one of three clocks the answer is 1, not 3.
    int32_t n = 1;
    ASSERT_EQ(ASIOGetClockSources(clocks, &n), kAsioOk);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(clocks[0].isCurrentSource, 1);
    EXPECT_EQ(clocks[1].index, 0x5a5a5a5a); // untouched
    // No room at all is a valid request that writes nothing, not an error.
    n = 0;
    EXPECT_EQ(ASIOGetClockSources(clocks, &n), kAsioOk);
    EXPECT_EQ(n, 0);
    n = 4;
    ASSERT_EQ(ASIOGetClockSources(clocks, &n), kAsioOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ASIOSetClockSource(2), kAsioOk);
    EXPECT_EQ(ASIOSetClockSource(3), kAsioInvalidParameter);
    n = 4;
    ASSERT_EQ(ASIOGetClockSources(clocks, &n), kAsioOk);
    EXPECT_EQ(clocks[0].isCurrentSource, 0);
    EXPECT_EQ(clocks[2].isCurrentSource, 1);
    EXPECT_STREQ(clocks[2].name, "S/PDIF");
}

TEST_F(TestDriverTest, InjectedFailuresAndCallLog)
{
    load();
    // The last argument limits the failure to one call; without it, as for Start below, the
    // failure lasts until clearFailures().
    rig->failCall(ZeAsioCall::Init, kAsioHardwareFailure, 1);
    ASIODriverInfo info{};
    EXPECT_EQ(ASIOInit(&info), kAsioHardwareFailure);
    EXPECT_STREQ(info.errorMessage, "injected failure");
    int32_t in, out;
    // After a failed init the driver counts as not present. This refused call does not appear in
    // the call log compared below.
    EXPECT_EQ(ASIOGetChannels(&in, &out), kAsioNotPresent);
    ASSERT_EQ(host.open(), kAsioOk); // the failure was for one call only

    rig->failCall(ZeAsioCall::Start, kAsioNoClock);
    EXPECT_EQ(ASIOStart(), kAsioNoClock);
    EXPECT_EQ(ASIOStart(), kAsioNoClock);
    EXPECT_FALSE(rig->driver()->isRunning());
    rig->clearFailures();
    EXPECT_EQ(ASIOStart(), kAsioOk);
    EXPECT_EQ(ASIOOutputReady(), kAsioOk);
    EXPECT_EQ(ASIOControlPanel(), kAsioOk);
    EXPECT_EQ(rig->driver()->controlPanelCount(), 1);
    rig->failCall(ZeAsioCall::Stop, kAsioHardwareFailure);
    EXPECT_EQ(ASIOStop(), kAsioHardwareFailure);
    EXPECT_FALSE(rig->driver()->isRunning()); // a failing stop still stops

    const std::vector<std::string> calls = rig->calls();
    // Failed calls are logged like successful ones: the first ASIOInit is the injected failure,
    // the second comes from host.open() with the three entries after it, and two of the three
    // starts failed.
    const std::vector<std::string> expect{"ASIOInit", "ASIOInit", "ASIOGetBufferSize", "ASIOCreateBuffers",
                                          "ASIOGetChannelInfo", "ASIOStart", "ASIOStart", "ASIOStart",
                                          "ASIOOutputReady", "ASIOControlPanel", "ASIOStop"};
    EXPECT_EQ(calls, expect);
    EXPECT_EQ(rig->callCount(ZeAsioCall::Start), 3);

    ZeTestDriverConfig noReady;
    noReady.outputReadySupported = false;
    load(noReady);
    ASSERT_EQ(host.open(), kAsioOk);
    EXPECT_EQ(ASIOOutputReady(), kAsioUnsupported);
}

TEST_F(TestDriverTest, ExitIsIdempotentAndDisposesBuffers)
{
    ZeTestDriverConfig config;
    config.threaded = true;
    config.bufferSize = 64;
    load(config);
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    // Exit is to be called on a driver that is switching buffers, so the test waits until its
    // thread has done so twice.
    ASSERT_TRUE(rig->waitForSwitches(2, 5000));
    // Neither stop nor dispose was called before, so exit has to do both by itself.
    EXPECT_EQ(ASIOExit(), kAsioOk);
    EXPECT_FALSE(rig->driver()->isRunning());
    EXPECT_FALSE(rig->driver()->hasBuffers());
    EXPECT_FALSE(rig->driver()->isInitialised());
    const int after = host.switches.load();
    sleepMs(20);
    EXPECT_EQ(host.switches.load(), after);
    // A repeated ASIOExit() reports that no driver is present, while the driver's own exit() may
    // be repeated and still succeeds.
    EXPECT_EQ(ASIOExit(), kAsioNotPresent);
    EXPECT_EQ(rig->driver()->exit(), kAsioOk);
    EXPECT_EQ(rig->callCount(ZeAsioCall::Exit), 3);
}

TEST_F(TestDriverTest, ThreadedModeOneThreadAndStopJoins)
{
    ZeTestDriverConfig config;
    config.threaded = true;
    config.realTime = false; // as fast as possible
    config.bufferSize = 16;
    load(config);
    std::atomic<int> slow{0};
    // Every 50th callback, beginning with the first, takes at least a millisecond. That gives a
    // second callback the chance to overlap it, and a stop the chance to arrive in the middle of
    // one.
    host.fill = [&](int) {
        if (slow.fetch_add(1) % 50 == 0)
            sleepMs(1);
    };
    ASSERT_EQ(host.open(), kAsioOk);
    for (int round = 0; round < 3; ++round) {
        // Each round waits for switches of its own: a round that stopped
        // late must not let the next one pass before it switched at all.
        const int before = rig->switches();
        ASSERT_EQ(host.start(), kAsioOk);
        ASSERT_TRUE(rig->waitForSwitches(before + 200, 5000));
        ASSERT_EQ(ASIOStop(), kAsioOk);
        // Read right after the stop: a callback still under way at that point would raise the
        // count during the sleep. Neither the host's nor the rig's count restarts with a round, so
        // the two stay equal over all three.
        const int stopped = host.switches.load();
        sleepMs(10);
        EXPECT_EQ(host.switches.load(), stopped); // none after stop returned
        EXPECT_EQ(rig->switches(), stopped);
    }
    EXPECT_EQ(host.overlaps.load(), 0);
    EXPECT_EQ(host.badHalves.load(), 0);
    EXPECT_NE(host.lastCallbackThread(), std::this_thread::get_id());
    // Each start begins again at half 0 and position 0.
    const std::vector<int64_t> positions = host.positions();
    // The positions of all rounds are in one list. Within a round only the first buffer has
    // position 0, since buffer k is at k * 16, so the zeros count the starts.
    int restarts = 0;
    for (int64_t p : positions)
        restarts += p == 0;
    EXPECT_EQ(restarts, 3);
}

TEST_F(TestDriverTest, ResetRequestAndRateChange)
{
    load();
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    // In manual mode the host has the message by the time the call returns; no pump is needed to
    // deliver it.
    rig->driver()->failDevice();
    EXPECT_EQ(host.resetRequests.load(), 1);
    // The change is both announced to the host and applied, so a later ASIOGetSampleRate() answers
    // the new rate.
    rig->driver()->changeRate(96000.0);
    EXPECT_EQ(host.rateChanges.load(), 1);
    EXPECT_EQ(host.lastRate.load(), 96000.0);
    double rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), kAsioOk);
    EXPECT_EQ(rate, 96000.0);
    host.close();

    // Threaded: the messages arrive on the callback thread, between buffers.
    ZeTestDriverConfig config;
    config.threaded = true;
    config.bufferSize = 64;
    load(config);
    ASSERT_EQ(host.open(), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    ASSERT_TRUE(rig->waitForSwitches(1, 5000));
    rig->driver()->requestReset();
    rig->driver()->changeRate(44100.0);
    // The host's counters run on from the manual part, hence 2 and not 1. The deadline only ends
    // the wait; a message that never came is reported by the checks after it.
    const int64_t until = milliseconds() + 30000;
    while ((host.resetRequests.load() < 2 || host.rateChanges.load() < 2) && milliseconds() < until)
        sleepMs(1);
    EXPECT_EQ(host.resetRequests.load(), 2);
    EXPECT_EQ(host.rateChanges.load(), 2);
    EXPECT_EQ(host.lastRate.load(), 44100.0);
    EXPECT_NE(host.lastCallbackThread(), std::this_thread::get_id());
    EXPECT_EQ(host.overlaps.load(), 0);
}

TEST_F(TestDriverTest, StampHookAndInputs)
{
    ZeTestDriverConfig config;
    config.bufferSize = 8;
    config.type = ASIOSTInt16LSB;
    load(config);
    // The hook changes the values the host is about to get, not the driver's own count: buffers at
    // 0 and 8 are seen at 1000 and 1008, the offset not adding up.
    rig->stampHook = [](int64_t &position, int64_t &ns) {
        position += 1000;
        ns = 42;
    };
    // Runs ahead of the host's callback for the same half, so the host finds these samples in its
    // input.
    rig->beforeSwitch = [](ZeTestDriver &d, int half) {
        auto *in = reinterpret_cast<int16_t *>(d.inputHalf(0, half));
        for (int i = 0; i < 8; ++i)
            in[i] = static_cast<int16_t>(half * 100 + i);
    };
    int16_t seen = -1;
    host.fill = [&](int half) {
        // The last frame of the half; after two pumps this holds the value from half 1, 1 * 100 +
        // 7 = 107.
        seen = static_cast<int16_t *>(host.buffer(true, 0, half))[7];
        auto *out = static_cast<int16_t *>(host.buffer(false, 1, half));
        // Minus one keeps the mark of half 0 apart from silence: the halves write -1 and -2.
        out[0] = static_cast<int16_t>(-half - 1);
    };
    ASSERT_EQ(host.open(1, 2), kAsioOk);
    ASSERT_EQ(ASIOStart(), kAsioOk);
    rig->driver()->pump(2);
    EXPECT_EQ(seen, 107);
    EXPECT_EQ(host.positions(), (std::vector<int64_t>{1000, 1008}));
    EXPECT_EQ(host.stamps(), (std::vector<int64_t>{42, 42}));
    const std::vector<int16_t> out = rig->outputInt16(1);
    // Two buffers of 8 frames are recorded one after the other, so index 8 is the first frame of
    // the second.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[8], -2);
}

} // namespace
