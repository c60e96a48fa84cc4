/*
 * Drives the mixer with a fake device, a fake audio system and timers that fire by hand, so audio
 * and meter ticks come exactly when a test asks for them. The mixer finds output buses through the
 * device registry, opens one for its default output channel and adds that channel to the bus as a
 * source. The fake device counts opens and closes, which shows whether each move between buses is
 * balanced. The fixture builds the mixer last and takes everything down in reverse order. One test
 * also rests a real thread in place of the output.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioProcess.h"
#include "audio/ZeMediaDevice.h"
#include "audio/ZeAudioSys.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "audio/support/FakeAudioSystem.h"
#include "support/platform_fakes.h"

namespace {

// A device of kind 1 whose output buses are plain processes, counting how
// often each is opened and closed.
class FakeDevice : public ZeMediaDevice
{
public:
    explicit FakeDevice(const QString &name, const QStringList &outputs) : ZeMediaDevice(name, 1)
    {
        for (const QString &bus : outputs) {
            // The node only makes the name known to the registry. It gets no target, because
            // openOutputBus finds the process through the map instead.
            addBusNode(bus, 2);
            auto *p = new ZeAudioProcess(this, nullptr);
            p->setBusType(ZeBusStereo, 0);
            buses.insert(bus, p);
        }
    }
    ~FakeDevice() override
    {
        for (ZeAudioProcess *p : buses)
            p->release();
    }
    ZeAudioProcess *openOutputBus(const QString &name) override
    {
        // The name may come with or without the device prefix. A name not in the map gives null,
        // which is returned without being counted as an open.
        ZeAudioProcess *bus = buses.value(stripDevicePrefix(name));
        if (bus)
            ++opens[bus];
        // The audio system is optional here, so the device also works where none exists.
        if (ZeAudioSys *sys = ZeAudioSys::instance())
            depthAtOpen.append(sys->changeDepth());
        return bus;
    }
    void closeBus(ZeAudioProcess *bus) override { ++closes[bus]; }
    // Opens minus closes: 1 while the mixer holds the bus, 0 once every open has been matched by a
    // close.
    int openCount(const QString &bus) const { return opens.value(buses.value(bus)) - closes.value(buses.value(bus)); }

    QMap<QString, ZeAudioProcess *> buses;
    QMap<ZeAudioProcess *, int> opens;
    QMap<ZeAudioProcess *, int> closes;
    QList<int> depthAtOpen; // the audio system's change depth at each open
};

// A stereo source at a constant level.
class Level : public ZeAudioProcess
{
public:
    explicit Level(float level) : ZeAudioProcess(nullptr, nullptr), level(level) { setBusType(ZeBusStereo, 0); }
    // At this point the object is still a Level; by the time the base destructor runs, a virtual
    // call no longer reaches the render below.
    ~Level() override { prepareDestroy(); }

protected:
    // Each sample has the same value, so the peak of any block is the level itself and a meter can
    // be compared with it directly.
    bool render(bool) override
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize(); ++i)
                channelData(c)[i] = level;
        return true;
    }

private:
    float level;
};

class Mixer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        timers = std::make_unique<ulmitest::FakeTimerService>();
        audio = std::make_unique<FakeAudioSystem>();
        devices = new ZeMediaDevices(nullptr);
        device = std::make_unique<FakeDevice>("Card", QStringList{"Main", "Phones"});
        devices->registerDevice(device.get());
        // The mixer starts its timers and joins the receivers of the audio system as it is
        // created, so both fakes must exist before it.
        mixer = new ZeAudioMixer(nullptr);
    }
    void TearDown() override
    {
        // Null when a test has already released the mixer itself.
        if (mixer)
            mixer->release();
        // Unregistered before it is destroyed, so the registry is not left with a pointer to a
        // dead device.
        devices->unregisterDevice(device.get());
        device.reset();
        devices->release();
        audio.reset();
        timers.reset();
    }
    ZeAudioProcess *bus(const char *name) { return device->buses.value(name); }

    std::unique_ptr<ulmitest::FakeTimerService> timers;
    std::unique_ptr<FakeAudioSystem> audio;
    ZeMediaDevices *devices = nullptr;
    std::unique_ptr<FakeDevice> device;
    ZeAudioMixer *mixer = nullptr;
};

TEST_F(Mixer, StartsWithNoDevicesAndItsTimersAndThread)
{
    EXPECT_EQ(ZeAudioMixer::instance(), mixer);
    EXPECT_EQ(mixer->typeName(), "ZeAudioMixer");
    // A device with two outputs is registered, yet the mixer opens nothing until it is asked for a
    // default output.
    EXPECT_EQ(mixer->inputDeviceName(), "<nc>");
    EXPECT_EQ(mixer->outputDeviceName(), "<nc>");
    EXPECT_EQ(mixer->defaultOutputChannel(), nullptr);
    EXPECT_TRUE(mixer->isRunning());
    EXPECT_TRUE(audio->sys->receivers().contains(mixer));
    QList<int> intervals;
    for (const auto &s : timers->starts)
        intervals.append(s.milliseconds);
    EXPECT_TRUE(intervals.contains(50));
    EXPECT_TRUE(intervals.contains(3000));
}

TEST_F(Mixer, DefaultChannelsFollowKindAndOrder)
{
    QSignalSpy defaults(mixer, &ZeAudioMixer::mixerDefaultOutputChannelChanged);
    QSignalSpy changes(mixer, &ZeAudioMixer::mixerChannelsHaveChanged);
    ZeAudioChannel *in1 = mixer->createChannel(1, nullptr);
    ZeAudioChannel *in2 = mixer->createChannel(1, nullptr);
    // Kind 1 feeds the default input and kind 2 the default output; in each case the earliest
    // channel still present is the default.
    EXPECT_EQ(mixer->defaultInputChannel(), in1);
    EXPECT_EQ(mixer->defaultOutputChannel(), nullptr);
    ZeAudioChannel *out1 = mixer->createChannel(2, nullptr);
    ZeAudioChannel *out2 = mixer->createChannel(2, nullptr);
    EXPECT_EQ(mixer->defaultOutputChannel(), out1);
    EXPECT_EQ(defaults.count(), 1) << "only the first output channel becomes the default";
    EXPECT_EQ(changes.count(), 4);

    auto *given = new ZeAudioChannel(3, nullptr);
    EXPECT_EQ(mixer->addChannel(given, 3, nullptr), given);
    // One reference comes from new and one from the mixer. The test then gives up its own, and the
    // channel lives on in the mixer.
    EXPECT_EQ(given->referenceCount(), 2) << "the mixer keeps its own reference";
    given->release();

    mixer->removeChannel(out1);
    EXPECT_EQ(mixer->defaultOutputChannel(), out2);
    mixer->removeChannel(out2);
    EXPECT_EQ(mixer->defaultOutputChannel(), nullptr);
    mixer->removeChannel(in1);
    EXPECT_EQ(mixer->defaultInputChannel(), in2);
    mixer->removeChannel(nullptr);
    // Five channels were added and three removed, which leaves in2 and the given one; removing
    // null changed nothing.
    EXPECT_EQ(mixer->channels().size(), 2);
    // Each change to the channels must leave its bracket again, or the depth would stay above
    // zero.
    EXPECT_EQ(audio->sys->changeDepth(), 0);
}

TEST_F(Mixer, DefaultOutputFeedsTheFirstOutputBus)
{
    // One call does the whole chain: it creates the channel, opens the first output bus and makes
    // the channel a source of it.
    mixer->ensureDefaultOutput();
    ZeAudioChannel *out = mixer->defaultOutputChannel();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->label(), "Default Stereo Output");
    EXPECT_EQ(out->name(), "Stereo Out");
    EXPECT_EQ(out->kind(), 2);
    EXPECT_TRUE(out->isMeteringEnabled());
    EXPECT_EQ(mixer->outputDeviceName(), "Card: Main");
    EXPECT_EQ(mixer->openedOutputBus(), bus("Main"));
    EXPECT_TRUE(bus("Main")->hasSource(out));
    EXPECT_EQ(device->openCount("Main"), 1);

    mixer->ensureDefaultOutput(); // once only
    EXPECT_EQ(mixer->channels().size(), 1);
    EXPECT_EQ(device->openCount("Main"), 1);

    // An ordinary channel joins the default output.
    ZeAudioChannel *strip = mixer->createChannel(3, nullptr);
    strip->connectToDefaultOutput();
    EXPECT_TRUE(out->hasSource(strip));
    // Connecting twice must not add a second source, which would mix the strip in twice.
    strip->connectToDefaultOutput();
    EXPECT_EQ(out->sourceCount(0), 1);
}

TEST_F(Mixer, SetOutputDeviceMovesTheDefaultOutput)
{
    mixer->ensureDefaultOutput();
    ZeAudioChannel *out = mixer->defaultOutputChannel();
    // No name means no change: the output opened above stays in use, as the next lines show.
    EXPECT_EQ(mixer->setOutputDevice(QString()), nullptr);
    EXPECT_EQ(mixer->setOutputDevice("Card: Main"), bus("Main"));
    EXPECT_EQ(device->openCount("Main"), 1) << "the current device is not opened again";

    // A move has to undo the old side as well: the channel leaves Main and Main is closed, so its
    // count goes from 1 back to 0.
    EXPECT_EQ(mixer->setOutputDevice("Card: Phones"), bus("Phones"));
    EXPECT_FALSE(bus("Main")->hasSource(out));
    EXPECT_EQ(device->openCount("Main"), 0);
    EXPECT_TRUE(bus("Phones")->hasSource(out));
    EXPECT_EQ(mixer->outputDeviceName(), "Card: Phones");
    EXPECT_EQ(audio->sys->changeDepth(), 0);

    EXPECT_EQ(mixer->setOutputDevice("Nowhere: Out"), nullptr);
    // A failed choice leaves the working output alone rather than ending in silence.
    EXPECT_EQ(mixer->openedOutputBus(), bus("Phones"));
}

TEST_F(Mixer, SetupChangeReattachesTheDefaultOutput)
{
    mixer->ensureDefaultOutput();
    mixer->setOutputDevice("Card: Phones");
    ZeAudioChannel *out = mixer->defaultOutputChannel();

    // Same device again: the bus is reopened, its use count stays one.
    mixer->audioSetupChanged();
    EXPECT_EQ(mixer->openedOutputBus(), bus("Phones"));
    EXPECT_TRUE(bus("Phones")->hasSource(out));
    // A reopen without a matching close would show as 2 here, a close without a reopen as 0.
    EXPECT_EQ(device->openCount("Phones"), 1);

    // A new driver whose device has other buses: the first one is taken.
    devices->unregisterDevice(device.get());
    // This device lives only until the end of the test, so it is unregistered below before it
    // goes, and the fixture's own device is put back for TearDown.
    FakeDevice other("Other", {"Line"});
    devices->registerDevice(&other);
    mixer->audioSetupChanged();
    EXPECT_EQ(mixer->outputDeviceName(), "Other: Line");
    EXPECT_EQ(mixer->openedOutputBus(), other.buses.value("Line"));
    EXPECT_TRUE(other.buses.value("Line")->hasSource(out));

    // No buses at all: the name stays, nothing is open.
    devices->unregisterDevice(&other);
    mixer->audioSetupChanged();
    EXPECT_EQ(mixer->openedOutputBus(), nullptr);
    mixer->removeChannel(out);
    devices->registerDevice(device.get());
}

TEST_F(Mixer, EnsureDefaultOutputWithoutOutputBusesDoesNothing)
{
    devices->unregisterDevice(device.get());
    mixer->ensureDefaultOutput();
    // Without a bus to feed, no channel is created either, so no half-made default output is left
    // behind.
    EXPECT_EQ(mixer->defaultOutputChannel(), nullptr);
    EXPECT_TRUE(mixer->channels().isEmpty());
    devices->registerDevice(device.get());
}

TEST_F(Mixer, MeterTickLowersEveryChannelsMeters)
{
    ZeAudioChannel *a = mixer->createChannel(3, nullptr);
    ZeAudioChannel *b = mixer->createChannel(3, nullptr);
    a->setMeteringEnabled(true);
    Level *src = new Level(0.5f);
    // Both channels hear the same source, so metering is the only difference between them when the
    // timer fires.
    a->addSource(src, false, 0);
    b->addSource(src, false, 0);
    audio->sys->tick();
    ASSERT_TRUE(a->process());
    ASSERT_TRUE(b->process());

    ZeTimerId meterTimer = 0;
    for (const auto &s : timers->starts)
        if (s.milliseconds == 50)
            meterTimer = s.id;
    ASSERT_NE(meterTimer, 0u);
    ASSERT_TRUE(timers->fire(meterTimer));
    EXPECT_FLOAT_EQ(float(a->meterValue(0)->value()), 0.5f);
    ASSERT_TRUE(timers->fire(meterTimer));
    // No block was processed between the two firings, so the second finds no new peak and only
    // lets the value fall, from 0.5 to 0.46.
    EXPECT_FLOAT_EQ(float(a->meterValue(0)->value()), 0.46f);
    EXPECT_EQ(b->meterValue(0)->value(), 0.0) << "metering off: untouched";
    a->removeSource(src, -1);
    b->removeSource(src, -1);
    src->release();
}

TEST_F(Mixer, ShutDownWaitsForTheWorkerAndLetsChannelsGo)
{
    mixer->ensureDefaultOutput();
    ZeAudioChannel *kept = mixer->createChannel(3, nullptr);
    kept->retain(); // someone else still holds it
    mixer->release();
    // Cleared so that TearDown does not release the mixer a second time.
    mixer = nullptr;
    EXPECT_EQ(ZeAudioMixer::instance(), nullptr);
    EXPECT_EQ(device->openCount("Main"), 0);
    EXPECT_FALSE(bus("Main")->hasSource(kept));
    // The mixer has dropped its reference and only the one retained above is left: a channel may
    // outlive the mixer that created it.
    EXPECT_EQ(kept->referenceCount(), 1);
    kept->release();
    EXPECT_FALSE(audio->sys->receivers().contains(nullptr));
}

} // namespace

TEST_F(Mixer, OutputBusesOpenInsideTheChangeBracket)
{
    // The driver's thread must not meet a bus whose use count or sources
    // are still changing.
    mixer->ensureDefaultOutput();
    mixer->setOutputDevice("Card: Phones");
    mixer->setOutputDevice("Nowhere: Out");
    // Two opens, Main and then Phones. The unknown name is turned down before it reaches this
    // device, so it adds no third entry.
    ASSERT_EQ(device->depthAtOpen.size(), 2);
    // At least 1 rather than exactly 1, since brackets may be nested.
    for (int depth : device->depthAtOpen)
        EXPECT_GE(depth, 1);
    EXPECT_EQ(audio->sys->changeDepth(), 0);
}

namespace {

// The id of the meter timer's last start (50 ms), 0 for none.
ZeTimerId lastMeterStart(const ulmitest::FakeTimerService &timers)
{
    // The search runs to the end so that the latest start wins. The timer is stopped and started
    // again during a test, and an earlier id may belong to a stopped run.
    ZeTimerId id = 0;
    for (const auto &s : timers.starts)
        if (s.milliseconds == 50)
            id = s.id;
    return id;
}

} // namespace

// Nobody sees the meters (the window minimised or hidden): no tick at all;
// seen again, they show what came meanwhile at once and tick on. All down
// while the output rests, they sleep until the output wakes.
TEST_F(Mixer, MetersTakeNoTicksUnseenOrStillOverARestingOutput)
{
    ZeAudioChannel *a = mixer->createChannel(3, nullptr);
    a->setMeteringEnabled(true);
    Level *src = new Level(0.5f);
    a->addSource(src, false, 0);
    ASSERT_TRUE(mixer->meterTimerRuns());

    mixer->setMetersSeen(false);
    EXPECT_FALSE(mixer->meterTimerRuns());
    EXPECT_FALSE(timers->fire(lastMeterStart(*timers))) << "the meter timer still ticks for meters nobody sees";
    audio->sys->tick();
    ASSERT_TRUE(a->process());
    // The block was measured all the same: its peak waits and appears below once the meters are
    // seen, without a timer firing.
    EXPECT_EQ(a->meterValue(0)->value(), 0.0) << "nothing shown while unseen";

    mixer->setMetersSeen(true);
    EXPECT_TRUE(mixer->meterTimerRuns());
    EXPECT_FLOAT_EQ(float(a->meterValue(0)->value()), 0.5f) << "the peak shows as soon as the meters are seen";

    // Down to nothing over a resting output: the timer stops.
    a->removeSource(src, -1);
    src->release();
    // The bound of 100 ticks ends the loop even if the meter never came down; the check after it
    // demands exactly zero.
    for (int i = 0; i < 100 && a->meterValue(0)->value() > 0.0; ++i)
        ASSERT_TRUE(timers->fire(lastMeterStart(*timers)));
    ASSERT_EQ(a->meterValue(0)->value(), 0.0);
    // Still meters alone do not stop the timer; the output must be resting too.
    EXPECT_TRUE(mixer->meterTimerRuns()) << "the output plays: the meters tick on";
    std::atomic<bool> run{true};
    // This thread plays the part of the output. It stays in the wait until wakeOutput is called
    // further down.
    std::thread resting([&run] { ZeAsioRest::wait(ZeAsioRest::wakes(), run); });
    // The thread needs a moment to get into its wait, so this polls for up to 2000 steps of at
    // least 1 ms instead of assuming it is there.
    for (int i = 0; i < 2000 && !ZeAsioRest::resting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ZeAsioRest::resting());
    // The timer stops itself from within this tick, when it finds the meters at zero and the
    // output at rest.
    timers->fire(lastMeterStart(*timers));
    EXPECT_FALSE(mixer->meterTimerRuns()) << "still meters tick over a resting output";

    // The output wakes: so do the meters.
    ZeAudioSys::wakeOutput();
    // The join returns only because the wake ended the wait, so it also proves that the call
    // reached the resting thread.
    resting.join();
    EXPECT_TRUE(mixer->meterTimerRuns());
    run.store(false);
}
