// The audio thread allocates nothing: a small graph renders many cycles
// while every heap allocation of the program is counted (also under a
// sanitizer, whose allocation hook counts then).
#include <gtest/gtest.h>

#include "audio/ZeAudioDevice.h"
#include "audio/ZeMediaDevice.h"
#include "audio/ZeNoiseGenerator.h"
#include "audio/asio/ZeAsio.h"
#include "audio/support/FakeAudioSystem.h"
#include "audio/support/ZeTestDriver.h"
#include "core/ZeSettings.h"
#include "core/platform/ZeClock.h"
#include "support/malloc_counting.h"

#include <atomic>

namespace {
// Stands in for the real sleep, so the device test never waits.
void noSleep(int) {}
} // namespace

TEST(RealTime, RenderingAllocatesNothing)
{
    FakeAudioSystem fake;
    auto *noise = new ZeNoiseGenerator;
    auto *pink = new ZeNoiseGenerator;
    // Value 2 at 1.0 switches this generator to pink, so both noise paths run while allocations
    // are counted.
    pink->valueById(2)->setValue(1.0);
    auto *meter = new ZeGainVu;
    auto *out = new ZeAudioProcess(nullptr, nullptr);
    auto *insert = new ZeGainVu;
    meter->addSource(noise);
    meter->addSource(pink);
    out->addSource(meter);
    out->addSource(noise); // pulled twice in one cycle
    out->setInsert(insert, 3);
    // Sized before counting starts, because buffers may be allocated during setup but not while
    // rendering.
    fake.sys->setBlockSize(512);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 2000; ++i) {
        fake.sys->tick();
        out->process();
    }
    // Switched off before the checks, since the test framework may allocate on its own.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    // A graph that rendered nothing would also count zero allocations; a non-zero sample rules
    // that out.
    EXPECT_NE(out->channelData(0)[17], 0.0f);

    out->release();
    meter->release();
    noise->release();
    pink->release();
}

// The device's per-buffer work: an input bus feeding an output bus, first
// straight into the driver's buffers, then through the rings.
TEST(RealTime, DeviceBuffersAllocateNothing)
{
    // The factory and the hooks are static, so both are saved here and restored at the end for the
    // tests that follow.
    const ZeAudioBackendFactory previousFactory = ZeAudioSys::backendFactory();
    const ZeAudioDeviceHooks savedHooks = ZeAbstractAudio::audioDeviceHooks();
    setSleepHook(&noSleep);
    ZeAsio::registerBackend();
    auto *registry = new ZeMediaDevices(nullptr);
    ZeTestDriverConfig config;
    config.recordOutputs = false;
    std::shared_ptr<ZeTestDriverRig> rig = ZeTestDriverRig::create(config);
    ZeAsioDriverList::injectTable({rig->entry("Test")});
    {
        ZeSettings s;
        // Has to be stored before ZeAudioSys is built, and has to match the name of the injected
        // entry, so that the test driver is the one opened.
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Test"));
    }
    auto *sys = new ZeAudioSys(nullptr, false);
    ZeAudioDevice *device = sys->currentAudioDevice();
    ASSERT_NE(device, nullptr);
    ZeAudioProcess *in = device->openInputBus(QStringLiteral("Stereo"));
    ZeAudioProcess *out = device->openOutputBus(QStringLiteral("Stereo"));
    ASSERT_TRUE(in && out);
    out->addSource(in);

    // Block size 0 takes the direct path into the driver's buffers, 256 the one through the rings.
    for (int block : {0, 256}) {
        SCOPED_TRACE(block);
        sys->setBlockSize(block);
        // Reset on each pass, after setBlockSize, so that resizing is not charged to the
        // processing.
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 200; ++i)
            device->processBuffer();
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_TRUE(in->hasOutput()) << "the input bus took part";
        EXPECT_EQ(sys->cycleCount() > 0, true);
    }

    // Taken apart from the inside out: the connection first, then the buses, then the system, and
    // the registry and driver table only once no device uses them.
    out->removeSource(in);
    device->closeBus(in);
    device->closeBus(out);
    sys->shutdown();
    sys->release();
    registry->release();
    ZeAsioDriverList::clearInjectedTable();
    ZeAudioSys::setBackendFactory(previousFactory);
    ZeAbstractAudio::setAudioDeviceHooks(savedHooks);
    setSleepHook(nullptr);
}
