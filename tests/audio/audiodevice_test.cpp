// The audio device over the driver host and the test driver: bus nodes from
// the driver's channels, the direct and ring paths with a ramp source,
// muting, shared channels, balanced activations and the input bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioDevice.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBusNode.h"
#include "audio/ZeMediaDevice.h"
#include "audio/asio/ZeAsio.h"
#include "audio/support/ZeTestDriver.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"

namespace {

void noSleep(int) {}

// Frame k of the whole stream carries the value k / 16384 on the left and
// its negative on the right, whatever the block size: exact in single
// precision, and within full scale, which is all a device is given.
constexpr float kStep = 1.0f / 16384.0f;
float rampAt(size_t k)
{
    return kStep * static_cast<float>(k);
}

class RampSource : public ZeAudioProcess
{
public:
    explicit RampSource(ZeObject *owner) : ZeAudioProcess(nullptr, owner) { setBusType(2); }
    ~RampSource() override { prepareDestroy(); }
    int renders = 0;
    double next = 0.0;
    float rightSign = -1.0f;

protected:
    bool render(bool) override
    {
        ++renders;
        ZeAudioBuffer *out = outputBuffer();
        for (int i = 0; i < out->frameCount(); ++i) {
            out->channel(0)[i] = kStep * static_cast<float>(next + i);
            out->channel(1)[i] = rightSign * kStep * static_cast<float>(next + i);
        }
        next += out->frameCount();
        return true;
    }
};

// Counts the change brackets opened on the audio system.
class CountingAudioSys : public ZeAudioSys
{
public:
    // Built inside the audio system's own bracket, as the modules build it:
    // the driver's thread must not call into an object still being built.
    CountingAudioSys() : ZeAudioSys(nullptr, true) {}
    void beginChange() override
    {
        ++brackets;
        ZeAudioSys::beginChange();
    }
    int brackets = 0;
};

class AudioDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSleepHook(&noSleep);
        m_previousFactory = ZeAudioSys::backendFactory();
        m_savedHooks = ZeAbstractAudio::audioDeviceHooks();
        ZeAsio::registerBackend();
        registry = new ZeMediaDevices(nullptr);
    }
    void TearDown() override
    {
        for (RampSource *s : sources)
            s->release();
        sources.clear();
        if (sys) {
            sys->shutdown();
            sys->release();
        }
        registry->release();
        ZeAsioDriverList::clearInjectedTable();
        ZeAudioSys::setBackendFactory(m_previousFactory);
        ZeAbstractAudio::setAudioDeviceHooks(m_savedHooks);
        setSleepHook(nullptr);
    }

    void open(ZeTestDriverConfig config)
    {
        rig = ZeTestDriverRig::create(config);
        ZeAsioDriverList::injectTable({rig->entry("Test")});
        {
            ZeSettings s;
            s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Test"));
        }
        counting = new CountingAudioSys;
        sys = counting;
        sys->endChange(); // closes the construction's bracket
        ASSERT_TRUE(sys->isOpen());
        asio = static_cast<ZeAsio *>(sys->backend());
        device = sys->currentAudioDevice();
        ASSERT_NE(device, nullptr);
    }
    RampSource *addRamp()
    {
        auto *s = new RampSource(nullptr);
        sources.push_back(s);
        return s;
    }
    QStringList nodeNames(int direction) const
    {
        QStringList names;
        for (ZeBusNode *n : device->busNodes())
            if (n->direction() == direction)
                names.append(n->name());
        return names;
    }

    ZeMediaDevices *registry = nullptr;
    std::shared_ptr<ZeTestDriverRig> rig;
    ZeAudioSys *sys = nullptr;
    CountingAudioSys *counting = nullptr;
    ZeAsio *asio = nullptr;
    ZeAudioDevice *device = nullptr;
    std::vector<RampSource *> sources;

private:
    ZeAudioBackendFactory m_previousFactory = nullptr;
    ZeAudioDeviceHooks m_savedHooks;
};

TEST_F(AudioDeviceTest, BusNodesAndPinsFromTheDriverChannels)
{
    ZeTestDriverConfig c;
    c.inputs = 4;
    c.outputs = 2;
    open(c);
    EXPECT_EQ(device->ZeMediaDevice::name(), QStringLiteral("Test"));
    EXPECT_EQ(device->ZeMediaDevice::label(), QStringLiteral("AUDIO"));
    EXPECT_EQ(device->kind(), 1);
    EXPECT_EQ(device->typeName(), QStringLiteral("ZeAudioDevice"));
    EXPECT_TRUE(registry->devices().contains(device));
    EXPECT_EQ(nodeNames(1), (QStringList{"Stereo 1+2", "In 1", "In 2", "Stereo 3+4", "In 3", "In 4"}));
    EXPECT_EQ(nodeNames(2), (QStringList{"Stereo", "Out 1", "Out 2"}));
    ASSERT_EQ(device->buses().size(), 9);
    ASSERT_EQ(device->outputBuses().size(), 3);

    ZeBusNode *stereo = device->findBusNode(QStringLiteral("Test: Stereo 3+4"), 1, true);
    ASSERT_NE(stereo, nullptr);
    ASSERT_EQ(stereo->pins().size(), 2);
    EXPECT_EQ(stereo->pins()[0]->name(), QStringLiteral("Left"));
    EXPECT_EQ(stereo->pins()[0]->hardwareChannel(), 2);
    EXPECT_EQ(stereo->pins()[1]->hardwareChannel(), 3);
    EXPECT_EQ(stereo->pins()[1]->label(), QStringLiteral("In 4"));
    ZeBusNode *mono = device->findBusNode(QStringLiteral("Out 2"), 2, false);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->pins()[0]->name(), QStringLiteral("In 2 - Out 2"));
    EXPECT_EQ(mono->pins()[0]->hardwareChannel(), 1);

    auto *bus = dynamic_cast<ZeAudioBus *>(stereo->target());
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->ZeObject::label(), QStringLiteral("Input: Stereo 3+4"));
    EXPECT_EQ(bus->ZeAudioProcess::name(), QStringLiteral("Stereo 3+4"));
    EXPECT_EQ(bus->channelCount(), 2);
    EXPECT_EQ(bus->direction(), 1);
    EXPECT_EQ(dynamic_cast<ZeAudioBus *>(mono->target())->channelCount(), 1);

    // A driver switch drops the device with its buses and nodes.
    asio->closeDriver();
    EXPECT_EQ(sys->currentAudioDevice(), nullptr);
    EXPECT_TRUE(registry->devices().isEmpty());
    device = nullptr;
}

TEST_F(AudioDeviceTest, BlockSizesAgainstTheDriverBufferGiveAContinuousStream)
{
    struct Case {
        int block;
        std::vector<int> ticksPerBuffer;
    };
    const Case cases[] = {
        {512, {1, 1, 1, 1}}, {256, {2, 2, 2, 2}}, {1024, {1, 0, 1, 0}}, {480, {2, 1, 1, 1}}, {0, {1, 1, 1, 1}},
    };
    ZeTestDriverConfig c;
    c.bufferSize = 512;
    open(c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.block);
        RampSource *ramp = addRamp();
        sys->setBlockSize(k.block);
        ZeAudioProcess *bus = device->openOutputBus(QStringLiteral("Test: Stereo"));
        ASSERT_NE(bus, nullptr);
        bus->addSource(ramp);
        EXPECT_EQ(ramp->blockSize(), k.block > 0 ? k.block : 512);
        rig->clearRecording();
        std::vector<int> ticks;
        const int buffers = 12;
        for (int i = 0; i < buffers; ++i) {
            const int before = sys->cycleCount();
            ASSERT_EQ(rig->driver()->pump(1), 1);
            ticks.push_back(sys->cycleCount() - before);
        }
        EXPECT_EQ(std::vector<int>(ticks.begin(), ticks.begin() + 4), k.ticksPerBuffer);
        const std::vector<float> left = rig->outputFloats(0), right = rig->outputFloats(1);
        ASSERT_EQ(left.size(), static_cast<size_t>(buffers * 512));
        size_t gaps = 0;
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] != rampAt(i) || right[i] != -rampAt(i))
                ++gaps;
        EXPECT_EQ(gaps, 0u) << "first " << left[0] << " at 512: " << left[512];
        bus->removeSource(ramp);
        device->closeBus(bus);
    }
}

TEST_F(AudioDeviceTest, MutedDeviceRendersNothingAndPlaysSilence)
{
    ZeTestDriverConfig c;
    open(c);
    RampSource *ramp = addRamp();
    ZeAudioProcess *bus = device->openOutputBus(QStringLiteral("Stereo"));
    ASSERT_NE(bus, nullptr);
    bus->addSource(ramp);
    rig->driver()->pump(1);
    ramp->next = 1.0; // anything but silence
    sys->setDeviceMuted(true);
    EXPECT_TRUE(device->isMuted());
    const int cycles = sys->cycleCount(), renders = ramp->renders;
    rig->clearRecording();
    rig->driver()->pump(3);
    EXPECT_EQ(sys->cycleCount(), cycles);
    EXPECT_EQ(ramp->renders, renders);
    const std::vector<float> out = rig->outputFloats(0);
    ASSERT_EQ(out.size(), 3u * 512u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    sys->setDeviceMuted(false);
    rig->driver()->pump(1);
    EXPECT_EQ(sys->cycleCount(), cycles + 1);
    bus->removeSource(ramp);
}

TEST_F(AudioDeviceTest, BusesSharingAChannelAddAndRenderInLockstep)
{
    for (int block : {512, 256}) {
        SCOPED_TRACE(block);
        if (sys) {
            sys->shutdown();
            sys->release();
            sys = nullptr;
        }
        for (RampSource *s : sources)
            s->release();
        sources.clear();
        ZeTestDriverConfig c;
        open(c);
        sys->setBlockSize(block);
        RampSource *ramp = addRamp();
        ramp->rightSign = 1.0f; // the mono bus takes the mean of both sides
        ZeAudioProcess *stereo = device->openOutputBus(QStringLiteral("Stereo"));
        ZeAudioProcess *left = device->openOutputBus(QStringLiteral("Out 1"));
        ASSERT_TRUE(stereo && left);
        stereo->addSource(ramp);
        left->addSource(ramp);
        rig->clearRecording();
        rig->driver()->pump(4);
        const std::vector<float> out0 = rig->outputFloats(0), out1 = rig->outputFloats(1);
        ASSERT_EQ(out0.size(), 4u * 512u);
        size_t wrong = 0;
        for (size_t i = 0; i < out0.size(); ++i)
            if (out0[i] != 2.0f * rampAt(i) || out1[i] != rampAt(i))
                ++wrong;
        EXPECT_EQ(wrong, 0u) << "at 300: " << out0[300];
        stereo->removeSource(ramp);
        left->removeSource(ramp);
    }
}

TEST_F(AudioDeviceTest, OpensAndClosesBalanceTheHardwareActivations)
{
    ZeTestDriverConfig c;
    c.outputs = 4;
    open(c);
    ZeAudioProcess *a = device->openOutputBus(QStringLiteral("Stereo 3+4"));
    ZeAudioProcess *b = device->openOutputBus(QStringLiteral("Test: Stereo 3+4"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->useCount(), 2);
    EXPECT_EQ(asio->useCount(false, 2), 1);
    EXPECT_EQ(asio->useCount(false, 3), 1);
    device->closeBus(a);
    EXPECT_EQ(asio->useCount(false, 2), 1);
    device->closeBus(a);
    EXPECT_EQ(a->useCount(), 0);
    EXPECT_FALSE(asio->isOutputActive(2));
    EXPECT_FALSE(asio->isOutputActive(3));
    device->closeBus(a); // one close too many changes nothing
    EXPECT_EQ(a->useCount(), 0);
    EXPECT_EQ(device->openOutputBus(QStringLiteral("Nowhere")), nullptr);
    EXPECT_EQ(device->openInputBus(QStringLiteral("Stereo 3+4")), nullptr) << "wrong direction";

    // A bus whose activation fails does not open.
    rig->failCall(ZeAsioCall::CreateBuffers, kAsioNoMemory, 1);
    EXPECT_EQ(device->openOutputBus(QStringLiteral("Stereo 3+4")), nullptr);
    EXPECT_EQ(a->useCount(), 0);
    EXPECT_FALSE(asio->isOutputActive(2));
    EXPECT_TRUE(asio->isOpen());
}

TEST_F(AudioDeviceTest, InputBusFeedsTheGraphWithinTheDriverBuffer)
{
    ZeTestDriverConfig c;
    c.inputs = 2;
    c.type = ASIOSTInt32LSB;
    c.bufferSize = 256;
    open(c);
    rig->beforeSwitch = [](ZeTestDriver &d, int half) {
        for (int ch = 0; ch < 2; ++ch) {
            auto *in = reinterpret_cast<int32_t *>(d.inputHalf(ch, half));
            if (in)
                for (int i = 0; i < d.bufferSize(); ++i)
                    in[i] = ch ? -0x20000000 : 0x40000000; // 0.5 and -0.25
        }
    };
    ZeAudioProcess *in = device->openInputBus(QStringLiteral("Stereo"));
    ZeAudioProcess *out = device->openOutputBus(QStringLiteral("Stereo"));
    ASSERT_TRUE(in && out);
    EXPECT_TRUE(asio->isInputActive(0));
    out->addSource(in);
    rig->clearRecording();
    rig->driver()->pump(2);
    const std::vector<int32_t> l = rig->outputInt32(0), r = rig->outputInt32(1);
    ASSERT_EQ(l.size(), 512u);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t v) { return v == 1073741696; })) << l[0];
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](int32_t v) { return v == -536870848; })) << r[0];

    // A block longer than the driver buffer: the input copies what the
    // driver has and leaves the rest silent.
    sys->setBlockSize(512);
    rig->clearRecording();
    rig->driver()->pump(1);
    ASSERT_EQ(in->blockSize(), 512);
    const float *data = in->channelData(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0.5f);
    EXPECT_EQ(data[255], 0.5f);
    EXPECT_EQ(data[256], 0.0f);
    EXPECT_EQ(data[511], 0.0f);
    out->removeSource(in);
}

} // namespace

TEST_F(AudioDeviceTest, OpeningAndClosingABusLeavesTheOtherBusesPlaying)
{
    // A bus on a channel that is already active opens and closes while a
    // ramp plays on the stereo bus: at the driver's own block size nothing
    // is suspended, and through the rings the stereo bus keeps the frames
    // its ring held (480-frame blocks leave some over in every buffer).
    for (int block : {0, 512, 480, 256}) {
        SCOPED_TRACE(block);
        if (sys) {
            sys->shutdown();
            sys->release();
            sys = nullptr;
        }
        ZeTestDriverConfig c;
        open(c);
        sys->setBlockSize(block);
        RampSource *ramp = addRamp();
        ZeAudioProcess *stereo = device->openOutputBus(QStringLiteral("Stereo"));
        ASSERT_NE(stereo, nullptr);
        stereo->addSource(ramp);
        rig->clearRecording();
        rig->driver()->pump(3);
        const int brackets = counting->brackets;
        ZeAudioProcess *left = device->openOutputBus(QStringLiteral("Out 1"));
        ASSERT_NE(left, nullptr);
        rig->driver()->pump(3);
        ZeAudioProcess *again = device->openOutputBus(QStringLiteral("Out 1"));
        device->closeBus(again);
        rig->driver()->pump(2);
        device->closeBus(left);
        rig->driver()->pump(3);
        if (block == 0 || block == 512) {
            EXPECT_EQ(counting->brackets, brackets) << "no suspension on the direct path";
        }
        const std::vector<float> out0 = rig->outputFloats(0), out1 = rig->outputFloats(1);
        ASSERT_EQ(out0.size(), 11u * 512u);
        size_t wrong = 0;
        size_t first = out0.size();
        for (size_t i = 0; i < out0.size(); ++i)
            if (out0[i] != rampAt(i) || out1[i] != -rampAt(i)) {
                ++wrong;
                first = std::min(first, i);
            }
        EXPECT_EQ(wrong, 0u) << "first at " << first << ": " << out0[std::min(first, out0.size() - 1)];
        stereo->removeSource(ramp);
        device->closeBus(stereo);
    }
}

TEST_F(AudioDeviceTest, ABusOpenedThroughTheRingsPlaysInStepWithTheOthers)
{
    // The same ramp feeds a second bus opened while the first plays: on the
    // shared left channel the two add up (2k) from one frame on, never
    // shifted against each other.
    ZeTestDriverConfig c;
    open(c);
    sys->setBlockSize(480);
    RampSource *ramp = addRamp();
    ramp->rightSign = 1.0f;
    ZeAudioProcess *stereo = device->openOutputBus(QStringLiteral("Stereo"));
    ASSERT_NE(stereo, nullptr);
    stereo->addSource(ramp);
    rig->clearRecording();
    rig->driver()->pump(3);
    ZeAudioProcess *left = device->openOutputBus(QStringLiteral("Out 1"));
    ASSERT_NE(left, nullptr);
    left->addSource(ramp);
    rig->driver()->pump(4);
    const std::vector<float> out0 = rig->outputFloats(0), out1 = rig->outputFloats(1);
    ASSERT_EQ(out0.size(), 7u * 512u);
    size_t joined = 0;
    while (joined < out0.size() && out0[joined] == rampAt(joined))
        ++joined;
    EXPECT_GE(joined, 3u * 512u) << "nothing of the first bus is lost";
    EXPECT_LT(joined, 5u * 512u);
    size_t wrong = 0;
    for (size_t i = 0; i < out0.size(); ++i) {
        const float k = rampAt(i);
        if (out1[i] != k || (i >= joined && out0[i] != 2.0f * k))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    stereo->removeSource(ramp);
    left->removeSource(ramp);
}

TEST_F(AudioDeviceTest, BusesOpenAndCloseWhileTheDriverThreadRenders)
{
    // The driver's own thread renders the open buses while the GUI opens and
    // closes one on an active channel, changes a bus's sources and flips the
    // flags it reads: a thread sanitizer build checks that these are
    // race-free.
    ZeTestDriverConfig c;
    c.threaded = true;
    open(c);
    RampSource *ramp = addRamp();
    ZeAudioProcess *stereo = device->openOutputBus(QStringLiteral("Stereo"));
    ASSERT_NE(stereo, nullptr);
    stereo->addSource(ramp);
    ASSERT_TRUE(rig->waitForSwitches(rig->switches() + 2, 5000));
    // No waiting on the rig inside the loop: its lock would order the two
    // threads and hide a race from the sanitizer. The cycle count only
    // tells when the driver has rendered a few buffers meanwhile.
    const int start = sys->cycleCount();
    const int64_t began = milliseconds();
    int rounds = 0;
    while ((sys->cycleCount() - start < 4 || rounds < 50) && milliseconds() - began < 10000) {
        ZeAudioProcess *left = device->openOutputBus(QStringLiteral("Out 1"));
        ASSERT_NE(left, nullptr);
        stereo->setFlagA(rounds % 2 == 0);
        stereo->setInsertsActive(rounds % 3 != 0);
        // The output's rest check walks the sources this changes.
        stereo->removeSource(ramp);
        stereo->addSource(ramp);
        device->closeBus(left);
        EXPECT_EQ(left->useCount(), 0);
        ++rounds;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GE(sys->cycleCount() - start, 4);
    stereo->setInsertsActive(true);
    EXPECT_EQ(stereo->useCount(), 1);
    stereo->removeSource(ramp);
    device->closeBus(stereo);
}
