// The driver host over the test driver: opening and closing, driver choice
// with fallbacks and restores, channel activation, the callbacks with their
// conversion, time keeping, busy guard, silence and the reset request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/IAudioClient.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/host/ZeAsioSamples.h"
#include "audio/support/ZeTestDriver.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "support/events_until.h"

namespace {

// Counts the two notifications that a host sends its client. Tests compare the counts before and
// after a step, so they see that the client was told without needing to know what it would do.
struct CountingClient : IAudioClient {
    int changes = 0;
    int aboutToChanges = 0;
    void changed() override { ++changes; }
    void aboutToChange() override { ++aboutToChanges; }
};

// A stand-in device: the hooks give the host something to render, and the
// per-buffer work is whatever the test puts in g_render.
std::function<void(ZeAsio &)> g_render;
// These counters are shared by all tests and cleared in SetUp. A test that loops over cases must
// clear g_renders itself, or take the value before the step, since the count runs on from case to
// case.
int g_renders = 0;
int g_devicesCreated = 0;
int g_devicesDestroyed = 0;
// Only the address is used, as a device handle that is not null. The object is a single char, so
// nothing may read or write through it as a ZeAudioDevice.
char g_fakeDevice;

// Each call gives the same address, so two devices could not be told apart. Tests tell a new
// device from an old one by g_devicesCreated alone.
ZeAudioDevice *createFake(ZeAbstractAudio *)
{
    ++g_devicesCreated;
    return reinterpret_cast<ZeAudioDevice *>(&g_fakeDevice);
}
void destroyFake(ZeAudioDevice *) { ++g_devicesDestroyed; }
// The count rises before g_render is looked at, so a buffer that reaches the device is counted
// even when the test renders nothing. The hook receives only the device, which is why the host is
// fetched through ZeAsio::instance().
void renderFake(ZeAudioDevice *)
{
    ++g_renders;
    if (g_render && ZeAsio::instance())
        g_render(*ZeAsio::instance());
}

// Takes the place of the real sleep for the length of a test, so code that waits through the hook
// returns at once.
void noSleep(int) {}

class AsioBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSleepHook(&noSleep);
        m_savedHooks = ZeAbstractAudio::audioDeviceHooks();
        ZeAudioDeviceHooks hooks;
        hooks.create = &createFake;
        hooks.destroy = &destroyFake;
        hooks.processBuffer = &renderFake;
        ZeAbstractAudio::setAudioDeviceHooks(hooks);
        g_render = nullptr;
        g_renders = g_devicesCreated = g_devicesDestroyed = 0;
    }
    void TearDown() override
    {
        asio.reset();
        ZeAsioDriverList::clearInjectedTable();
        ZeAbstractAudio::setAudioDeviceHooks(m_savedHooks);
        setSleepHook(nullptr);
        g_render = nullptr;
    }

    // One rig per driver name, so failures are injected per driver.
    std::shared_ptr<ZeTestDriverRig> addDriver(const std::string &name, ZeTestDriverConfig config = {})
    {
        auto rig = ZeTestDriverRig::create(config);
        // The path names no existing file. Drivers still open, because the entry leads to the rig,
        // but checks for an installed driver file find nothing.
        m_table.push_back(rig->entry(name, "/nonexistent/" + name));
        // Table and rigs grow together, so rigs[i] belongs to the driver with index i. The tests
        // rely on this when they call setDriver(0) and then look at rigs[0].
        rigs.push_back(rig);
        return rig;
    }
    ZeAsio &makeHost()
    {
        // The table must be complete before the host is built, so add all drivers first. A test
        // that calls makeHost again has to reset asio before it: the assignment constructs the new
        // host before it destroys the old one, and two hosts would exist for a moment.
        ZeAsioDriverList::injectTable(m_table);
        asio = std::make_unique<ZeAsio>(&client, nullptr);
        return *asio;
    }
    // Asks the rig each time instead of keeping a pointer, because a reopen creates a new driver
    // object. Tests must call this again after anything that reopens the driver.
    ZeTestDriver *driver(int rig = 0) { return rigs[static_cast<size_t>(rig)]->driver(); }
    // The saved driver "Server", opened by a new audio system, and "Silent
    // Output" beside it, which a start would fall back to.
    struct ServerRun
    {
        std::shared_ptr<ZeTestDriverRig> server, silent;
        ZeAudioSys *sys = nullptr;
        ZeAsio *host = nullptr;
    };
    // Needs ZeAsio::registerBackend() to have been called, because the backend is cast to ZeAsio
    // without a check. The caller ends the run itself: shutdown, release, then clearing the
    // injected table. The fixture's own asio member is not used here.
    ServerRun startServer()
    {
        ServerRun run;
        run.server = addDriver("Server");
        run.silent = addDriver("Silent Output");
        ZeAsioDriverList::injectTable(m_table);
        // The choice has to be in the settings before the next statement, since the audio system
        // picks its driver while it is constructed. The temporary settings object is gone by then.
        ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Server"));
        run.sys = new ZeAudioSys(nullptr, false);
        run.host = static_cast<ZeAsio *>(run.sys->backend());
        return run;
    }
    // The wait set after each attempt at a stopped driver, the first
    // `count` of them; `next` gives what the attempt after so many fails with.
    std::vector<int> retryWaits(const std::function<ASIOError(int)> &next, size_t count)
    {
        // Each wait is read at the attempt that follows it, so `count` waits take count + 1
        // attempts. The factory is global and is put back at the end, after the system that was
        // built with it has been released.
        const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
        ZeAsio::registerBackend();
        const ServerRun run = startServer();
        ZeAsio *host = run.host;
        std::vector<int> waits;
        // If another driver was opened, or none, the loop is skipped and the list stays empty. The
        // caller's comparison then fails with a plain message instead of waiting for attempts that
        // never come.
        if (host->currentDriverName() == QStringLiteral("Server")) {
            // This is the base of the expected lists: with 10 ms the waits start at 10 and double
            // from there.
            host->setRetryInterval(10);
            run.server->clearCalls();
            // Taken at each attempt, not at a look between events: a busy
            // machine may run two attempts before the next look.
            run.server->setOnCall([&](ZeAsioCall call, int calls) {
                if (call != ZeAsioCall::Init)
                    return;
                // The wait that came before this attempt, and its answer.
                if (calls > 1 && waits.size() < count)
                    waits.push_back(host->lastRetryWaitMs());
                // `calls` counts from 1 and includes the attempt now running, so next() gets the
                // number of attempts already made. On the first attempt it gets 0 and no wait is
                // recorded, as none came before it; on the eighth it gets 7.
                run.server->failCall(ZeAsioCall::Init, next(calls - 1));
            });
            testing::internal::CaptureStderr();
            driver()->failDevice();
            // The limit has to exceed the sum of the waits. The longest list used here adds up to
            // 8150 ms, from five times 10 up to 3000, so 15 seconds leave room for a slow machine.
            ulmitest::runEventsUntil([&] { return waits.size() >= count; }, 15000);
            // The hook holds references to locals of this method, so it is taken off before they
            // go out of scope. The rig itself lives on in the fixture.
            run.server->setOnCall(nullptr);
            // The captured text is dropped: the wording of the messages is checked in other tests,
            // and here it would only clutter the output.
            testing::internal::GetCapturedStderr();
        }
        run.sys->shutdown();
        run.sys->release();
        ZeAsioDriverList::clearInjectedTable();
        ZeAudioSys::setBackendFactory(previous);
        return waits;
    }
    void resetDrivers()
    {
        // Both lists are emptied together, or the index of a rig would no longer match the index
        // of its driver in the table. The host should be gone by then, since its drivers belong to
        // these rigs.
        rigs.clear();
        m_table.clear();
    }

    CountingClient client;
    std::unique_ptr<ZeAsio> asio;
    std::vector<std::shared_ptr<ZeTestDriverRig>> rigs;
    std::vector<ZeAsioDriverEntry> m_table;

private:
    ZeAudioDeviceHooks m_savedHooks;
};

TEST_F(AsioBackendTest, OpensWithOutputsZeroAndOneAndRendersThroughTheDevice)
{
    ZeTestDriverConfig c;
    c.inputs = 2;
    c.outputs = 4;
    c.type = ASIOSTInt32LSB;
    c.bufferSize = 64;
    addDriver("Test", c);
    ZeAsio &host = makeHost();
    EXPECT_FALSE(host.isOpen());
    EXPECT_EQ(host.currentDriverIndex(), -1);
    EXPECT_EQ(host.currentDriverName(), QString());
    EXPECT_EQ(host.sampleRateCount(), 0) << "no driver open";
    EXPECT_TRUE(host.isSuspended());

    ASSERT_TRUE(host.setDriver(QStringLiteral("Test")));
    EXPECT_TRUE(host.isOpen());
    EXPECT_TRUE(host.isStarted());
    EXPECT_FALSE(host.isSuspended());
    EXPECT_EQ(host.bufferSize(), 64);
    EXPECT_EQ(host.inputCount(), 2);
    EXPECT_EQ(host.outputCount(), 4);
    EXPECT_EQ(host.outputChannelNames(), (QStringList{"Out 1", "Out 2", "Out 3", "Out 4"}));
    EXPECT_EQ(host.inputChannelNames(), (QStringList{"In 1", "In 2"}));
    EXPECT_TRUE(host.isOutputActive(0));
    EXPECT_TRUE(host.isOutputActive(1));
    EXPECT_TRUE(host.isAutomatic(false, 0));
    EXPECT_FALSE(host.isOutputActive(2));
    EXPECT_FALSE(host.isInputActive(0));
    // A channel that is not active has no buffer, and neither has an index below 0 or past the
    // last possible channel, 255. Callers can therefore test the pointer instead of checking the
    // range first.
    EXPECT_EQ(host.inputBuffer(0), nullptr);
    EXPECT_EQ(host.outputBuffer(2), nullptr);
    EXPECT_EQ(host.outputBuffer(-1), nullptr);
    EXPECT_EQ(host.outputBuffer(256), nullptr);
    EXPECT_EQ(g_devicesCreated, 1);
    // Opening tells the client once, although it activates two channels and starts the driver on
    // the way.
    EXPECT_EQ(client.changes, 1);
    EXPECT_TRUE(host.outputReadySupported());

    g_render = [](ZeAsio &a) {
        float *l = a.outputBuffer(0);
        float *r = a.outputBuffer(1);
        ASSERT_TRUE(l && r);
        for (int i = 0; i < a.bufferSize(); ++i) {
            l[i] = 0.5f;
            r[i] = -1.5f;
        }
    };
    // Opening makes driver calls of its own, so recording and calls are cleared here. The numbers
    // below then cover just the three pumped buffers.
    rigs[0]->clearRecording();
    rigs[0]->clearCalls();
    ASSERT_EQ(driver()->pump(3), 3);
    EXPECT_EQ(g_renders, 3);
    const std::vector<int32_t> l = rigs[0]->outputInt32(0), r = rigs[0]->outputInt32(1);
    ASSERT_EQ(l.size(), 3u * 64u);
    // Full scale is 2147483392, which is 2^31 - 256, and 0.5 of that is 1073741696. The comparison
    // is exact, so a change of the scale factor or of the rounding shows up here.
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t v) { return v == 1073741696; }));
    // -1.5 is out of range and is clamped to -1 before scaling, which gives -2147483392. Without
    // the clamp the value would not fit in 32 bits.
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](int32_t v) { return v == -2147483392; }));
    // The driver works with two buffer halves in turn, so three buffers go to 0, 1 and 0 again.
    // OutputReady is then expected once for each of them.
    EXPECT_EQ(rigs[0]->halves(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(rigs[0]->callCount(ZeAsioCall::OutputReady), 3);

    // A channel that nobody writes any more plays silence, not stale samples.
    g_render = nullptr;
    rigs[0]->clearRecording();
    driver()->pump(2);
    const std::vector<int32_t> quiet = rigs[0]->outputInt32(0);
    ASSERT_EQ(quiet.size(), 2u * 64u);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int32_t v) { return v == 0; }));

    host.closeDriver();
    EXPECT_FALSE(host.isOpen());
    EXPECT_EQ(host.currentDriverIndex(), -1);
    EXPECT_EQ(g_devicesDestroyed, 1);
    // The total over opening and closing is one, so the client gets a single warning before its
    // device goes away.
    EXPECT_EQ(client.aboutToChanges, 1);
    EXPECT_EQ(rigs[0]->destroyed(), 1);
    EXPECT_TRUE(host.outputChannelNames().isEmpty());
}

TEST_F(AsioBackendTest, SilenceWhileSuspendedOverTheFullContainer)
{
    // The types differ in container size, with 3, 2 and 4 bytes a sample, and in byte order.
    // Silence that was written with a wrong sample size would leave part of a buffer untouched in
    // at least one of them.
    for (ASIOSampleType type : {ASIOSTInt24MSB, ASIOSTInt16LSB, ASIOSTFloat32LSB}) {
        SCOPED_TRACE(type);
        ZeTestDriverConfig c;
        c.type = type;
        c.bufferSize = 32;
        resetDrivers();
        addDriver("Test", c);
        ZeAsio &host = makeHost();
        ASSERT_TRUE(host.setDriver(0));
        g_renders = 0;
        g_render = [](ZeAsio &a) {
            for (int ch = 0; ch < 2; ++ch)
                std::fill_n(a.outputBuffer(ch), a.bufferSize(), 0.25f);
        };
        driver()->pump(2);
        EXPECT_EQ(g_renders, 2);
        // Proves that the signal did reach the driver's buffers. Otherwise the zeros expected
        // further down could come from buffers that were never written.
        const std::vector<unsigned char> loud = rigs[0]->outputBytes(0);
        EXPECT_TRUE(std::any_of(loud.begin(), loud.end(), [](unsigned char b) { return b != 0; }));

        host.setSuspended(true);
        rigs[0]->clearRecording();
        driver()->pump(2);
        EXPECT_EQ(g_renders, 2) << "the graph is not pulled while suspended";
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<unsigned char> bytes = rigs[0]->outputBytes(ch);
            // Two buffers of 32 frames at the container size, so 192 bytes for the 24-bit type.
            // The size is checked first because all_of is also true for an empty list.
            ASSERT_EQ(bytes.size(), 2u * 32u * static_cast<size_t>(asioSampleBytes(type)));
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }));
        }
        // The audio system's hold silences the same way.
        host.setSuspended(false);
        // The suspend was lifted just before, so only the hold can be what keeps the graph still.
        // Once the hold ends, the very next buffer renders and the count goes from 2 to 3.
        host.setHeld(true);
        rigs[0]->clearRecording();
        driver()->pump(1);
        EXPECT_EQ(g_renders, 2);
        host.setHeld(false);
        driver()->pump(1);
        EXPECT_EQ(g_renders, 3);
        // The host must be gone before the next round clears the rigs and builds another host.
        asio.reset();
        ZeAsioDriverList::clearInjectedTable();
    }
}

TEST_F(AsioBackendTest, InputConvertedOncePerBufferAndOnlyWhenAsked)
{
    ZeTestDriverConfig c;
    c.inputs = 2;
    c.type = ASIOSTInt16MSB;
    c.bufferSize = 16;
    auto rig = addDriver("Test", c);
    // Runs before each switch and fills the half that the host is about to read, as a sound card
    // would. The samples alternate so that a byte order mistake or a shift by one frame changes
    // the result.
    rig->beforeSwitch = [](ZeTestDriver &d, int half) {
        unsigned char *in = d.inputHalf(0, half);
        if (!in)
            return;
        for (int i = 0; i < d.bufferSize(); ++i) {
            // A 16-bit sample is divided by 32768 on its way to float, so 16384 becomes 0.5 and
            // -16384 becomes -0.5. In big-endian bytes they are 40 00 and C0 00.
            const int16_t v = static_cast<int16_t>(i % 2 ? -16384 : 16384);
            in[2 * i] = static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8); // big-endian
            in[2 * i + 1] = static_cast<unsigned char>(v & 0xff);
        }
    };
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    // Only input 0 is asked for. Input 1 comes along as the other half of the pair and is marked
    // automatic, since nobody asked for it.
    ASSERT_TRUE(host.setInputActive(0, true));
    EXPECT_TRUE(host.isInputActive(1)) << "paired";
    EXPECT_TRUE(host.isAutomatic(true, 1));
    std::vector<float> seen;
    bool sameTwice = false;
    g_render = [&](ZeAsio &a) {
        float *in = a.inputBuffer(0);
        ASSERT_NE(in, nullptr);
        seen.assign(in, in + a.bufferSize());
        // A second ask converts nothing again (the driver bytes were swapped in place).
        sameTwice = a.inputBuffer(0) == in && std::vector<float>(in, in + a.bufferSize()) == seen;
        // Sends the input back out, so the bytes checked at the end have gone through both
        // conversions, from big-endian to float and back.
        std::copy(in, in + a.bufferSize(), a.outputBuffer(0));
    };
    driver()->pump(2);
    ASSERT_EQ(seen.size(), 16u);
    EXPECT_TRUE(sameTwice);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], i % 2 ? -0.5f : 0.5f) << i;
    const std::vector<unsigned char> out = rig->outputBytes(0);
    // Two buffers of 16 frames with 2 bytes a sample make 64 bytes.
    ASSERT_EQ(out.size(), 2u * 2u * 16u);
    // 0.5 → 16384 big-endian.
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[1], 0x00);
}

TEST_F(AsioBackendTest, ActivationPairsAndCountsUsers)
{
    ZeTestDriverConfig c;
    c.inputs = 4;
    c.outputs = 3; // an odd count: the last channel has no partner
    addDriver("Test", c);
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    // Opening has already created buffers, so the rebuilds below are counted from this value.
    const int builds = rigs[0]->callCount(ZeAsioCall::CreateBuffers);

    // Channels pair as 0 with 1 and 2 with 3, so claiming input 3 brings in input 2. Both are
    // added in a single rebuild, which matters because a rebuild interrupts the sound.
    EXPECT_TRUE(host.setInputActive(3, true));
    EXPECT_TRUE(host.isInputActive(2));
    EXPECT_TRUE(host.isAutomatic(true, 2));
    EXPECT_FALSE(host.isAutomatic(true, 3));
    EXPECT_EQ(rigs[0]->callCount(ZeAsioCall::CreateBuffers), builds + 1);
    EXPECT_TRUE(host.isOpen());

    // Claiming the automatic partner only clears its mark.
    EXPECT_TRUE(host.setInputActive(2, true));
    EXPECT_FALSE(host.isAutomatic(true, 2));
    EXPECT_EQ(host.useCount(true, 2), 1);
    EXPECT_EQ(rigs[0]->callCount(ZeAsioCall::CreateBuffers), builds + 1);

    // A second user only counts; its leaving only lowers the count.
    EXPECT_TRUE(host.setInputActive(3, true));
    EXPECT_EQ(host.useCount(true, 3), 2);
    EXPECT_TRUE(host.setInputActive(3, false));
    EXPECT_EQ(host.useCount(true, 3), 1);
    EXPECT_EQ(rigs[0]->callCount(ZeAsioCall::CreateBuffers), builds + 1);
    // The last user's leaving rebuilds.
    EXPECT_TRUE(host.setInputActive(2, false));
    // Input 2 had one user, so its count falls to zero and the buffer set has to change. Input 3
    // still has its own user at this point.
    EXPECT_EQ(rigs[0]->callCount(ZeAsioCall::CreateBuffers), builds + 2);

    // Output 2 has no partner: it runs alone, next to the automatic 0 and 1.
    EXPECT_TRUE(host.setOutputActive(2, true));
    // The partner of output 2 would be output 3, which a driver with three outputs does not have.
    // The activation must not fail for that reason.
    EXPECT_TRUE(host.isOutputActive(2));
    EXPECT_NE(host.outputBuffer(2), nullptr);
    EXPECT_TRUE(host.isOpen());

    // Out of range or closed: nothing changes, the answer is true.
    EXPECT_TRUE(host.setOutputActive(3, true));
    EXPECT_TRUE(host.setInputActive(-1, true));
    EXPECT_FALSE(host.isOutputActive(3));
}

TEST_F(AsioBackendTest, FailedActivationRestoresOrClosesTheHost)
{
    ZeTestDriverConfig c;
    c.inputs = 2;
    addDriver("Test", c);
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    const int changes = client.changes;

    // One failed buffer creation: the channel (and its automatic partner)
    // is dropped again and the host runs on without it.
    rigs[0]->failCall(ZeAsioCall::CreateBuffers, kAsioNoMemory, 1);
    // The last argument of failCall is how many calls fail. With 1, the rebuild that includes the
    // new input fails and the one that goes back to the old channels works, so the answer is false
    // while the host stays open.
    EXPECT_FALSE(host.setInputActive(1, true));
    EXPECT_FALSE(host.isInputActive(1));
    EXPECT_FALSE(host.isInputActive(0));
    EXPECT_TRUE(host.isOpen());
    EXPECT_TRUE(host.isStarted());
    // The flags alone would not show that sound still comes out, so one buffer is rendered and
    // read back from the driver.
    g_render = [](ZeAsio &a) { std::fill_n(a.outputBuffer(0), a.bufferSize(), 0.5f); };
    rigs[0]->clearRecording();
    driver()->pump(1);
    EXPECT_EQ(rigs[0]->outputFloats(0).at(0), 0.5f);

    // Both fail: closed, client told, false; no buffer is handed out.
    rigs[0]->failCall(ZeAsioCall::CreateBuffers, kAsioNoMemory, 2);
    // With 2 failures the attempt to go back fails as well, and there is no working set of buffers
    // left. Closing is the only consistent state then, and the buffer getters have to give null.
    EXPECT_FALSE(host.setInputActive(1, true));
    EXPECT_FALSE(host.isOpen());
    EXPECT_FALSE(host.isStarted());
    EXPECT_GT(client.changes, changes);
    EXPECT_EQ(host.outputBuffer(0), nullptr);
    EXPECT_EQ(host.inputBuffer(0), nullptr);
    EXPECT_EQ(driver()->pump(1), 0) << "nothing runs";

    // A later switch of driver opens cleanly again.
    rigs[0]->clearFailures();
    // The host still knows which driver it had, so a reopen without a name brings that one back.
    EXPECT_TRUE(host.reopenDriver());
    EXPECT_TRUE(host.isOpen());
}

TEST_F(AsioBackendTest, OpeningFailuresLeaveNoDevice)
{
    struct Case {
        ZeAsioCall call;
        ASIOSampleType type;
    };
    // The first five rows let one step of opening fail each. The last row injects no failure: it
    // fails by its sample type alone, and its call serves only as a label in the trace.
    const Case cases[] = {
        {ZeAsioCall::Init, ASIOSTFloat32LSB},        {ZeAsioCall::GetBufferSize, ASIOSTFloat32LSB},
        {ZeAsioCall::CreateBuffers, ASIOSTFloat32LSB}, {ZeAsioCall::GetChannelInfo, ASIOSTFloat32LSB},
        {ZeAsioCall::Start, ASIOSTFloat32LSB},       {ZeAsioCall::OutputReady, ASIOSTFloat64LSB},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(zeAsioCallName(k.call));
        resetDrivers();
        ZeTestDriverConfig c;
        c.type = k.type;
        auto rig = addDriver("Test", c);
        if (k.type == ASIOSTFloat32LSB)
            rig->failCall(k.call);
        ZeAsio &host = makeHost();
        // The client belongs to the fixture and its count runs on over the cases, so each case
        // compares with its own starting value.
        const int changes = client.changes;
        EXPECT_FALSE(host.setDriver(0));
        EXPECT_FALSE(host.isOpen());
        EXPECT_EQ(host.device(), nullptr);
        // The device is created only after the driver has fully opened, so no case, not even a
        // failing Start, may have made one. The count is never reset inside the loop.
        EXPECT_EQ(g_devicesCreated, 0);
        // A failed opening is a change for the client too, and it must hear of it even though no
        // device ever existed.
        EXPECT_GT(client.changes, changes);
        EXPECT_EQ(host.outputBuffer(0), nullptr);
        asio.reset();
        ZeAsioDriverList::clearInjectedTable();
    }
}

TEST_F(AsioBackendTest, FallbackListMatchesIgnoringCaseInInstalledOrder)
{
    auto alpha = addDriver("Alpha");
    alpha->failCall(ZeAsioCall::Init);
    addDriver("asio4all v2");
    addDriver("ASIO Multimedia");
    addDriver("Gamma");
    ZeAsio &host = makeHost();
    EXPECT_TRUE(host.openFallbackDriver());
    // Two of the names are on the fallback list and both would open, so the one installed first
    // wins. It is written in lower case here, which must not keep it from matching.
    EXPECT_EQ(host.currentDriverName(), QStringLiteral("asio4all v2"));
    EXPECT_EQ(alpha->created(), 0) << "not on the list";

    // No listed driver opens: false.
    asio.reset();
    // The table is cleared and the rigs are replaced only after the first host is gone. From here
    // on rigs[0] is the new "Alpha".
    ZeAsioDriverList::clearInjectedTable();
    resetDrivers();
    addDriver("Alpha");
    addDriver("asio4all")->failCall(ZeAsioCall::Init);
    ZeAsio &other = makeHost();
    EXPECT_FALSE(other.openFallbackDriver());
    EXPECT_FALSE(other.isOpen());
    // This "Alpha" would open without trouble, so a count of zero shows that it was not even
    // tried. The fallback list is a limit and not just an order of preference.
    EXPECT_EQ(rigs[0]->created(), 0);
}

TEST_F(AsioBackendTest, FirstWorkingDriverSkipsBrokenOnes)
{
    // The two broken drivers fail at different points, one in Init and the other already in its
    // factory. The search has to get past both.
    addDriver("Alpha")->failCall(ZeAsioCall::Init);
    addDriver("Beta")->config.factoryFails = true;
    addDriver("Gamma");
    ZeAsio &host = makeHost();
    EXPECT_TRUE(host.openFirstWorkingDriver());
    EXPECT_EQ(host.currentDriverName(), QStringLiteral("Gamma"));
}

TEST_F(AsioBackendTest, SetDriverRestoresThePreviousDriver)
{
    addDriver("Good");
    auto broken = addDriver("Broken");
    // This failure comes late, after Init has succeeded, while "Missing" fails before there is a
    // driver at all. The way back to "Good" has to work from either point.
    broken->failCall(ZeAsioCall::CreateBuffers);
    auto missing = addDriver("Missing");
    missing->config.factoryFails = true;
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(QStringLiteral("Good")));

    // The current driver: true, and it keeps running untouched.
    rigs[0]->clearCalls();
    EXPECT_TRUE(host.setDriver(0));
    EXPECT_TRUE(rigs[0]->calls().empty());

    // False means that the requested driver did not open, not that the host is closed. Callers
    // have to ask isOpen() or the driver name to learn what is playing now.
    EXPECT_FALSE(host.setDriver(QStringLiteral("Broken")));
    EXPECT_TRUE(host.isOpen());
    EXPECT_EQ(host.currentDriverName(), QStringLiteral("Good"));

    EXPECT_FALSE(host.setDriver(QStringLiteral("Missing")));
    EXPECT_TRUE(host.isOpen());
    EXPECT_EQ(host.currentDriverName(), QStringLiteral("Good"));

    EXPECT_FALSE(host.setDriver(QStringLiteral("Nothing")));
    // The table has three entries, so 7 and -1 are both outside it. Such an index is refused just
    // like an unknown name.
    EXPECT_FALSE(host.setDriver(7));
    EXPECT_FALSE(host.setDriver(-1));
}

TEST_F(AsioBackendTest, BrokenDriverWithoutPreviousIsRemovedAndRetried)
{
    auto broken = addDriver("Broken");
    // Without a count, failCall makes the call fail every time until clearFailures. That is why
    // the second attempt below fails as well.
    broken->failCall(ZeAsioCall::Start);
    ZeAsio &host = makeHost();
    EXPECT_FALSE(host.setDriver(0));
    EXPECT_EQ(host.currentDriverIndex(), -1) << "no broken driver left current";
    // Asking again tries again instead of answering an early true.
    EXPECT_FALSE(host.setDriver(0));
    broken->clearFailures();
    EXPECT_TRUE(host.setDriver(0));
    EXPECT_TRUE(host.isOpen());
}

TEST_F(AsioBackendTest, AudioSystemChoosesSavedThenFallbackThenAnyDriver)
{
    struct Case {
        const char *saved;
        std::vector<std::string> names;
        std::vector<bool> initFails;
        QString expected;
    };
    // An empty `expected` stands for no driver open. The rows cover the three steps of the choice:
    // the saved driver, then the fallback list in installed order, then the first driver that
    // works.
    const Case cases[] = {
        {"", {"Alpha", "asio4all v2", "Gamma"}, {true, false, false}, "asio4all v2"},
        {"Gamma", {"Alpha", "asio4all v2", "Gamma"}, {true, false, false}, "Gamma"},
        {"Alpha", {"Alpha", "asio4all v2", "Gamma"}, {true, false, false}, "asio4all v2"},
        {"Gone", {"Alpha", "Gamma"}, {false, false}, "Alpha"},
        // A saved but broken driver, nothing on the fallback list: the next one works.
        {"Alpha", {"Alpha", "Gamma"}, {true, false}, "Gamma"},
        {"", {"Alpha"}, {true}, ""},
    };
    const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
    ZeAsio::registerBackend();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.saved);
        resetDrivers();
        for (size_t i = 0; i < k.names.size(); ++i) {
            auto rig = addDriver(k.names[i]);
            if (k.initFails[i])
                rig->failCall(ZeAsioCall::Init);
        }
        ZeAsioDriverList::injectTable(m_table);
        {
            // The inner block ends the life of the settings object before the audio system is
            // built and reads the same key.
            ZeSettings s;
            s.setValue(QStringLiteral("audio/driver"), QString::fromLatin1(k.saved));
        }
        ZeAudioSys *sys = new ZeAudioSys(nullptr, false);
        EXPECT_EQ(sys->isOpen(), !k.expected.isEmpty());
        EXPECT_EQ(sys->backend()->currentDriverName(), k.expected);
        EXPECT_EQ(sys->driverName(), k.expected);
        sys->shutdown();
        {
            ZeSettings s;
            // Shutdown stores the driver in use, so a start that had to fall back replaces the
            // saved name: "Gone" becomes "Alpha". With nothing open the stored name is empty.
            EXPECT_EQ(s.value(QStringLiteral("audio/driver")).toString(), k.expected);
        }
        sys->release();
        ZeAsioDriverList::clearInjectedTable();
    }
    ZeAudioSys::setBackendFactory(previous);
}

TEST_F(AsioBackendTest, AudioSystemPrintsOneLineOnlyWhenTheChosenDriverFails)
{
    struct Case {
        const char *saved;
        std::vector<std::string> names;
        std::vector<bool> initFails;
        const char *printed;
    };
    // The text in brackets is the reason for the failure: the driver's own message when it refused
    // to open, or "not found" when no driver has the saved name. The rest of the line depends on
    // whether another driver could be opened.
    const Case cases[] = {
        // Nothing chosen, or the choice opens: broken drivers passed over stay quiet.
        {"", {"Alpha", "Gamma"}, {true, false}, ""},
        {"Gamma", {"Alpha", "Gamma"}, {true, false}, ""},
        {"Alpha", {"Alpha", "Gamma"}, {true, false},
         "Ulmisynth: the audio output \"Alpha\" cannot be opened (injected failure); playing through \"Gamma\" "
         "instead.\n"},
        {"Gone", {"Alpha"}, {false},
         "Ulmisynth: the audio output \"Gone\" cannot be opened (not found); playing through \"Alpha\" instead.\n"},
        {"Alpha", {"Alpha"}, {true},
         "Ulmisynth: the audio output \"Alpha\" cannot be opened (injected failure); no output is open.\n"},
    };
    const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
    ZeAsio::registerBackend();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.saved);
        resetDrivers();
        for (size_t i = 0; i < k.names.size(); ++i) {
            auto rig = addDriver(k.names[i]);
            if (k.initFails[i])
                rig->failCall(ZeAsioCall::Init);
        }
        ZeAsioDriverList::injectTable(m_table);
        ZeSettings().setValue(QStringLiteral("audio/driver"), QString::fromLatin1(k.saved));
        // The capture covers the constructor alone, because that is where the driver is chosen and
        // the line is printed.
        testing::internal::CaptureStderr();
        ZeAudioSys *sys = new ZeAudioSys(nullptr, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.printed);
        sys->shutdown();
        sys->release();
        ZeAsioDriverList::clearInjectedTable();
    }

    // A switch in the setup dialog: a failing choice gets its line, one that opens none.
    resetDrivers();
    // This driver refuses at buffer creation instead of Init, so the reason in the printed line
    // differs from the ones in the table above.
    addDriver("Good");
    addDriver("Broken")->failCall(ZeAsioCall::CreateBuffers);
    ZeAsioDriverList::injectTable(m_table);
    ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Good"));
    ZeAudioSys *sys = new ZeAudioSys(nullptr, false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sys->setDriver(QStringLiteral("Broken")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ulmisynth: the audio output \"Broken\" cannot be opened (the device does not start); playing "
              "through \"Good\" instead.\n");
    testing::internal::CaptureStderr();
    // "Good" was restored after the failed switch and is already the current driver, so this call
    // succeeds without printing anything.
    EXPECT_TRUE(sys->setDriver(QStringLiteral("Good")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sys->shutdown();
    sys->release();
    ZeAsioDriverList::clearInjectedTable();
    ZeAudioSys::setBackendFactory(previous);
}

TEST_F(AsioBackendTest, ResetRequestSilencesThenReopensOnTheGuiThread)
{
    addDriver("Test");
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    g_render = [](ZeAsio &a) { std::fill_n(a.outputBuffer(0), a.bufferSize(), 0.75f); };
    driver()->pump(2);
    const int renders = g_renders;

    driver()->requestReset();
    EXPECT_TRUE(host.isResetRequested());
    rigs[0]->clearRecording();
    // The driver goes on asking for buffers between the request and the reopen. The host answers
    // with zeros, because halves left as they were would repeat the last sound.
    driver()->pump(2);
    EXPECT_EQ(g_renders, renders) << "callbacks do nothing until reopened";
    const std::vector<float> out = rigs[0]->outputFloats(0);
    // The default buffer of the test driver has 512 frames, so two pumps give 1024 samples.
    ASSERT_EQ(out.size(), 2u * 512u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; })) << "no looping halves";

    EXPECT_EQ(rigs[0]->created(), 1);
    // The reopen is queued for the GUI thread and not done inside the driver's callback, so
    // nothing happens before the events run. The count of created drivers is 1 just before and 2
    // just after.
    QCoreApplication::processEvents();
    EXPECT_FALSE(host.isResetRequested());
    EXPECT_EQ(rigs[0]->created(), 2) << "the driver was reopened";
    EXPECT_TRUE(host.isOpen());
    ASSERT_NE(driver(), nullptr);
    driver()->pump(1);
    EXPECT_EQ(g_renders, renders + 1);
}

using ulmitest::runEventsUntil;

// The saved driver "Server" opens; "Silent Output" beside it is what a start
// would fall back to, and must never be opened by the retry.
TEST_F(AsioBackendTest, AStoppedDriverIsTriedAgainOnATimerUntilItOpensAndFadesIn)
{
    const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
    const ZeAudioDeviceHooks fake = ZeAbstractAudio::audioDeviceHooks();
    ZeAsio::registerBackend();
    ZeAbstractAudio::setAudioDeviceHooks(fake); // the stand-in device renders here
    const ServerRun run = startServer();
    const auto &server = run.server;
    const auto &silent = run.silent;
    ZeAudioSys *sys = run.sys;
    ZeAsio *host = run.host;
    ASSERT_TRUE(host->isOpen());
    ASSERT_EQ(host->currentDriverName(), QStringLiteral("Server"));
    host->setRetryInterval(30);
    g_render = [](ZeAsio &a) { std::fill_n(a.outputBuffer(0), a.bufferSize(), 0.75f); };

    // The server goes away: the reopen at once and three more fail.
    server->failCall(ZeAsioCall::Init, kAsioNotPresent, 4);
    // Calls made while the driver first opened must not count, so that the next Init counted is
    // the immediate reopen.
    server->clearCalls();
    testing::internal::CaptureStderr();
    driver()->failDevice();
    // Only the queued reset, no timer: one attempt, and the GUI thread is free again.
    QCoreApplication::sendPostedEvents(host, QEvent::MetaCall);
    EXPECT_EQ(server->callCount(ZeAsioCall::Init), 1);
    EXPECT_FALSE(host->isOpen());
    EXPECT_TRUE(host->isRetrying());
    EXPECT_EQ(host->currentDriverName(), QStringLiteral("Server")) << "still the chosen driver";

    EXPECT_TRUE(runEventsUntil([host] { return host->isOpen(); }, 5000)) << "back once the server is";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ulmisynth: the audio output \"Server\" has stopped (injected failure); trying it again until it is "
              "back.\nUlmisynth: the audio output \"Server\" plays again.\n");
    // Four failures, one at once and three from the timer, and then the attempt that succeeds. A
    // higher count would mean that a timer step made more than one attempt, or that trying went on
    // after success.
    EXPECT_EQ(server->callCount(ZeAsioCall::Init), 5) << "one attempt per timer step";
    EXPECT_FALSE(host->isRetrying());
    EXPECT_EQ(host->currentDriverName(), QStringLiteral("Server"));
    EXPECT_EQ(silent->created(), 0) << "no fallback was opened";

    // The sound comes back over 20 ms (960 frames at 48 kHz), not at once.
    rigs[0]->clearRecording();
    ASSERT_NE(driver(), nullptr);
    // Three buffers are 1536 frames. That covers the whole fade of 960 frames and leaves 576 at
    // full level to compare.
    driver()->pump(3);
    const std::vector<float> out = rigs[0]->outputFloats(0);
    ASSERT_EQ(out.size(), 3u * 512u);
    EXPECT_LT(out[0], 0.01f);
    // The fade may never step back, not even where one buffer ends and the next begins, at frame
    // 512. Only the direction is checked, so the shape of the curve is left open.
    for (size_t i = 1; i < 960; ++i)
        ASSERT_GE(out[i], out[i - 1]) << i;
    // Frame 900 lies inside the fade and has to be below the final level. This rules out a fade
    // that ends much too early.
    EXPECT_LT(out[900], 0.75f);
    for (size_t i = 960; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.75f) << i;

    sys->shutdown();
    // Shutdown keeps "Server" as the saved driver, so the break in between has left no trace in
    // the settings.
    EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/driver")).toString(), QStringLiteral("Server"));
    sys->release();
    ZeAsioDriverList::clearInjectedTable();
    ZeAudioSys::setBackendFactory(previous);
}

TEST_F(AsioBackendTest, AStoppedDriverStaysTheChoiceAndIsToldOnce)
{
    const ZeAudioBackendFactory previous = ZeAudioSys::backendFactory();
    ZeAsio::registerBackend();
    // Quit while it is still away, or once the user chose it again and it opened.
    for (const bool backBeforeQuit : {false, true}) {
        SCOPED_TRACE(backBeforeQuit);
        resetDrivers();
        const ServerRun run = startServer();
        const auto &server = run.server;
        const auto &silent = run.silent;
        ZeAudioSys *sys = run.sys;
        ZeAsio *host = run.host;
        ASSERT_EQ(host->currentDriverName(), QStringLiteral("Server"));
        host->setRetryInterval(20);

        // No count is given, so each attempt fails until clearFailures is called in the second
        // pass.
        server->failCall(ZeAsioCall::Init, kAsioNotPresent);
        server->clearCalls();
        testing::internal::CaptureStderr();
        driver()->failDevice();
        // Many attempts, one line.
        runEventsUntil([&] { return server->callCount(ZeAsioCall::Init) >= 6; }, 5000);
        // At least six, not exactly six: the condition is looked at between events, and further
        // attempts may have run by then.
        EXPECT_GE(server->callCount(ZeAsioCall::Init), 6);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Ulmisynth: the audio output \"Server\" has stopped (injected failure); trying it again until it "
                  "is back.\n");
        EXPECT_FALSE(sys->isOpen());
        EXPECT_EQ(host->currentDriverName(), QStringLiteral("Server"));
        EXPECT_EQ(silent->created(), 0);

        // Chosen again while it is away: one attempt at once, and it stays the choice.
        const int before = server->callCount(ZeAsioCall::Init);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sys->setDriver(QStringLiteral("Server")));
        testing::internal::GetCapturedStderr();
        // The user's choice does not wait for the timer: the attempt happens inside setDriver. It
        // fails, yet the host keeps trying and keeps the name, unlike a failed switch to some
        // other driver.
        EXPECT_EQ(server->callCount(ZeAsioCall::Init), before + 1);
        EXPECT_TRUE(host->isRetrying());
        EXPECT_EQ(host->currentDriverName(), QStringLiteral("Server"));
        if (backBeforeQuit) {
            server->clearFailures();
            testing::internal::CaptureStderr();
            // An opening by hand ends the retrying just as one by the timer does, and it prints
            // the same line, so the first message gets its answer either way.
            EXPECT_TRUE(sys->setDriver(QStringLiteral("Server")));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ulmisynth: the audio output \"Server\" plays again.\n");
            EXPECT_TRUE(sys->isOpen());
            EXPECT_FALSE(host->isRetrying());
        }
        sys->shutdown();
        // Holds in both passes. A driver that stopped while it was playing stays saved even if it
        // is still away at quitting, whereas one that fails at a start is replaced by the
        // fallback.
        EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/driver")).toString(), QStringLiteral("Server"));
        EXPECT_EQ(silent->created(), 0);
        sys->release();
        ZeAsioDriverList::clearInjectedTable();
    }

    // A driver that does not open at a start is no stopped one: the start's
    // own rule holds (its line, the fallback), and nothing is tried again.
    resetDrivers();
    addDriver("Server")->failCall(ZeAsioCall::Init);
    addDriver("Silent Output");
    ZeAsioDriverList::injectTable(m_table);
    ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Server"));
    testing::internal::CaptureStderr();
    ZeAudioSys *sys = new ZeAudioSys(nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ulmisynth: the audio output \"Server\" cannot be opened (injected failure); playing through \"Silent "
              "Output\" instead.\n");
    auto *host = static_cast<ZeAsio *>(sys->backend());
    EXPECT_EQ(host->currentDriverName(), QStringLiteral("Silent Output"));
    EXPECT_FALSE(host->isRetrying());
    sys->shutdown();
    sys->release();
    ZeAsioDriverList::clearInjectedTable();
    ZeAudioSys::setBackendFactory(previous);
}

TEST_F(AsioBackendTest, AttemptsComeQuicklyAtFirstThenLessOftenUpToACap)
{
    // The attempt at once and four more at the base interval, then doubling.
    const std::vector<int> expected = {10, 10, 10, 10, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3000};
    // The waits are 10 five times, then double up to 2560. Doubling again would give 5120, so the
    // last value shows the cap of 3000.
    EXPECT_EQ(retryWaits([](int) { return kAsioNotPresent; }, expected.size()), expected);
}

TEST_F(AsioBackendTest, AttemptsAreQuickAgainOnceTheServerAnswersAgain)
{
    // Seven failed attempts, two looks that find the server away, then
    // attempts that fail while its daemons come up.
    const std::vector<int> expected = {10, 10, 10, 10, 10, 20, 40, 80, 80, 10, 10, 10, 10, 10};
    // The argument is the number of earlier attempts, so the eighth and ninth answer "still away".
    // The eighth wait doubles from 40 to 80, the ninth stays at 80 instead of going to 160, and
    // the next ordinary failure starts again at 10.
    const auto next = [](int calls) { return calls == 7 || calls == 8 ? kAsioStillAway : kAsioNotPresent; };
    EXPECT_EQ(retryWaits(next, expected.size()), expected);
}

TEST_F(AsioBackendTest, MessagesAnsweredAsTheHostSupportsThem)
{
    addDriver("Test");
    // No driver is opened, so the callbacks have to answer from the host alone. Drivers may ask
    // such questions early, while they are still being set up.
    makeHost();
    const ASIOCallbacks *cb = ZeAsio::callbacks();
    EXPECT_EQ(cb->asioMessage(kAsioSelectorSupported, kAsioEngineVersion, nullptr, nullptr), 1);
    EXPECT_EQ(cb->asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr), 1);
    EXPECT_EQ(cb->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeCode, nullptr, nullptr), 1);
    // A request that the host does not act on must be answered with 0, so that the driver does not
    // count on it. The same goes for an unknown selector such as 99 below.
    EXPECT_EQ(cb->asioMessage(kAsioSelectorSupported, kAsioResyncRequest, nullptr, nullptr), 0);
    EXPECT_EQ(cb->asioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 2);
    EXPECT_EQ(cb->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr), 1);
    EXPECT_EQ(cb->asioMessage(kAsioSupportsTimeCode, 0, nullptr, nullptr), 1);
    EXPECT_EQ(cb->asioMessage(kAsioBufferSizeChange, 256, nullptr, nullptr), 0);
    EXPECT_EQ(cb->asioMessage(99, 0, nullptr, nullptr), 0);
}

TEST_F(AsioBackendTest, TimeKeepingFallsBackToBuffersAndTheProgramClock)
{
    for (bool timeInfo : {true, false}) {
        SCOPED_TRACE(timeInfo);
        ZeTestDriverConfig c;
        c.bufferSize = 128;
        c.useTimeInfo = timeInfo;
        resetDrivers();
        auto rig = addDriver("Test", c);
        // Without time info the host has to ask for the position itself, and that call fails here.
        // Only its own count of buffers is left to tell the time.
        if (!timeInfo)
            rig->failCall(ZeAsioCall::GetSamplePosition);
        // Stamps that never advance: replaced by the program's clock.
        rig->stampHook = [](int64_t &, int64_t &ns) { ns = 5; };
        ZeAsio &host = makeHost();
        ASSERT_TRUE(host.setDriver(0));
        EXPECT_EQ(host.samplePosition(), 0.0);
        const int64_t before = nanoseconds();
        for (int k = 1; k <= 14; ++k) {
            driver()->pump(1);
            // Each buffer adds exactly 128 samples, up to 1792 after the fourteenth. The values
            // are whole numbers and exact in a double, so they can be compared for equality.
            EXPECT_EQ(host.samplePosition(), 128.0 * k) << k;
        }
        // The driver's stamp stays at 5 ns, far below `before`. A time between the two readings
        // can only come from the program's own clock.
        EXPECT_GE(host.systemTimeNs(), static_cast<double>(before));
        EXPECT_LE(host.systemTimeNs(), static_cast<double>(nanoseconds()));
        asio.reset();
        ZeAsioDriverList::clearInjectedTable();
    }
}

TEST_F(AsioBackendTest, ASecondSwitchInsideTheFirstOnlyCounts)
{
    addDriver("Test");
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    int inner = 0;
    g_render = [&](ZeAsio &) {
        // Calls the switch again from inside the render, as a driver might whose next buffer is
        // due before this one is done. The test on `inner` keeps this from recursing without end
        // should the guard fail.
        if (inner++ == 0)
            ZeAsio::callbacks()->bufferSwitch(1, 1);
    };
    driver()->pump(1);
    // The nested call came back without rendering, so the device never runs twice at the same time
    // on the same buffers.
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(g_renders, 1);
    // Both left the count at rest: the next buffer renders.
    driver()->pump(1);
    EXPECT_EQ(g_renders, 2);
}

TEST_F(AsioBackendTest, ClocksRatesLatenciesAndPanel)
{
    ZeTestDriverConfig c;
    c.bufferSize = 256;
    c.rates = {44100.0, 48000.0, 96000.0};
    auto rig = addDriver("Test", c);
    ZeAsio &host = makeHost();
    // With no driver open, the queries give empty or zero answers and the setters give false. A
    // dialog can thus ask at any time without checking first.
    EXPECT_TRUE(host.clockSourceNames().isEmpty());
    EXPECT_EQ(host.clockSourceCount(), 0);
    EXPECT_EQ(host.currentClockSource(), 0);
    EXPECT_EQ(host.inputLatency(), 0);
    EXPECT_FALSE(host.setSampleRate(48000.0));
    // No driver open, no panel to show.
    EXPECT_FALSE(host.hasControlPanel());

    ASSERT_TRUE(host.setDriver(0));
    EXPECT_TRUE(host.hasControlPanel());
    EXPECT_EQ(host.clockSourceNames(), (QStringList{"Internal", "External"}));
    EXPECT_EQ(host.clockSourceCount(), 2);
    EXPECT_TRUE(host.setClockSource(1));
    EXPECT_EQ(host.currentClockSource(), 1);
    // There are two sources, with indexes 0 and 1, so 2 is refused.
    EXPECT_FALSE(host.setClockSource(2));
    EXPECT_EQ(host.sampleRateCount(), 3);
    EXPECT_EQ(host.sampleRateNames(), (QStringList{"44100", "48000", "96000"}));
    EXPECT_EQ(host.sampleRate(), 48000.0);
    EXPECT_TRUE(host.setSampleRate(96000.0));
    EXPECT_EQ(host.sampleRate(), 96000.0);
    // This rate is not in the driver's list. The host reports the refusal instead of taking the
    // nearest rate.
    EXPECT_FALSE(host.setSampleRate(22050.0));
    EXPECT_EQ(host.inputLatency(), 256);
    EXPECT_EQ(host.outputLatency(), 256);
    EXPECT_TRUE(host.showControlPanel());
    EXPECT_EQ(driver()->controlPanelCount(), 1);
    // The driver changes its rate by itself.
    driver()->changeRate(44100.0);
    // The host takes over the rate that the driver reports. If it kept 96000, all timing derived
    // from the rate would be wrong.
    EXPECT_EQ(host.sampleRate(), 44100.0);
    EXPECT_FALSE(host.hasInstalledDriver()) << "no driver file exists";
    // Filled beforehand so that the empty string at the end proves something: the search must
    // clear the caller's buffer when it finds no file.
    char out[8] = "x";
    EXPECT_EQ(ZeAsio::findDriverFile("{id}", out, sizeof out), -1);
    EXPECT_EQ(out[0], '\0');
}

TEST_F(AsioBackendTest, ChannelCountsAbove256AreClamped)
{
    ZeTestDriverConfig c;
    c.inputs = 300;
    c.outputs = 300;
    c.bufferSize = 16;
    // Nothing here looks at the samples, and keeping them for 300 channels would only cost memory.
    c.recordOutputs = false;
    addDriver("Wide", c);
    ZeAsio &host = makeHost();
    ASSERT_TRUE(host.setDriver(0));
    EXPECT_EQ(host.inputCount(), 256);
    EXPECT_EQ(host.outputCount(), 256);
    EXPECT_EQ(host.outputChannelNames().size(), 256);
    // 255 is the last channel the host can handle and it pairs with 254, so the pair still fits at
    // the upper edge.
    EXPECT_TRUE(host.setOutputActive(255, true));
    EXPECT_TRUE(host.isOutputActive(254)) << "paired";
    // The driver does have a channel 256, but the host stops at 256 channels. The index counts as
    // out of range: the answer is true and nothing is activated.
    EXPECT_TRUE(host.setOutputActive(256, true));
    EXPECT_FALSE(host.isOutputActive(256));
    EXPECT_EQ(driver()->pump(1), 1);
}

} // namespace
