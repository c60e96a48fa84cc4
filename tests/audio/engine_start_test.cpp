// The program's start and shut-down end to end: the single application
// builds the engine modules over the driver host, the silent driver runs
// its buffer switches, a graph plays through the default output channel,
// and closing writes the driver back to the settings.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <memory>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioChannel.h"
#include "audio/ZeAudioDevice.h"
#include "audio/ZeAudioGraph.h"
#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBaseModules.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/support/ZeTestDriver.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeClock.h"
#include "support/platform_fakes.h"

namespace {

// The peak that the output channel should show at unity gain. The signal is the same on both
// sides, so one figure serves for both meters.
constexpr double kAmplitude = 0.25;

// A 1 kHz sine, counting the blocks it rendered.
class Sine : public ZeAudioProcess
{
public:
    Sine() : ZeAudioProcess(nullptr, nullptr) { setBusType(ZeBusStereo); }
    ~Sine() override { prepareDestroy(); }
    // Counted up on the driver's thread and read by the test's thread, hence atomic.
    std::atomic<int> blocks{0};

protected:
    bool render(bool) override
    {
        const double step = 2.0 * M_PI * 1000.0 / sampleRate();
        for (int i = 0; i < blockSize(); ++i) {
            const float v = static_cast<float>(kAmplitude * std::sin(m_phase));
            channelData(0)[i] = v;
            channelData(1)[i] = v;
            // Wrapping keeps the phase small, so precision does not fade over a long run. At 44100
            // Hz the samples miss the crest by at most half a step, about 0.0006 at this
            // amplitude, which is inside the 0.001 the test allows.
            m_phase = std::fmod(m_phase + step, 2.0 * M_PI);
        }
        // Raised after the samples are written, so the count covers finished blocks only.
        blocks.fetch_add(1);
        return true;
    }

private:
    double m_phase = 0.0;
};

// Keeps the start-up messages in the order they arrive, so the test can check how many there are
// and which come first and last.
class Listener : public ZeListener
{
public:
    void notify(ZeObject *, const char *message) override { messages << QString::fromLatin1(message); }
    QStringList messages;
};

// Starting the program changes process-wide settings: the backend factory, the device hooks, the
// modules factory and the driver table. SetUp keeps the first two and TearDown puts them back and
// clears the others, so one start does not leak into the next test.
class EngineStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_factory = ZeAudioSys::backendFactory();
        m_hooks = ZeAbstractAudio::audioDeviceHooks();
        // The first test expects closing to write this key, so an entry left by an earlier run
        // must not stand in for it.
        ZeSettings().remove(QStringLiteral("audio/driver"));
    }
    void TearDown() override
    {
        ZeAsioDriverList::clearInjectedTable();
        ZeSingleApplication::setModulesFactory(nullptr);
        ZeAudioSys::setBackendFactory(m_factory);
        ZeAbstractAudio::setAudioDeviceHooks(m_hooks);
    }
    std::unique_ptr<ZeSingleApplication> start(Listener &listener)
    {
        ZeBaseModules::install();
        // Static because the application returned from here outlives this call, and Qt
        // applications keep references to argc and argv.
        static int argc = 1;
        static char name[] = "ulmisynth";
        static char *argv[] = {name, nullptr};
        auto app = std::make_unique<ZeSingleApplication>(argc, argv, QStringLiteral("Kestrova"),
                                                         QStringLiteral("kestrova.example"),
                                                         QStringLiteral("UlmisynthEngineTest"));
        if (!app->isRunning())
            app->initModules(&listener);
        return app;
    }
    ZeAudioBackendFactory m_factory = nullptr;
    ZeAudioDeviceHooks m_hooks;
};

// Polls every 5 ms and handles this thread's events in between, so work queued here can go on
// while the driver runs. The condition is tested before the deadline, so it is evaluated at least
// once even with a timeout of 0.
template <class Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    const int64_t until = milliseconds() + timeoutMs;
    while (!condition()) {
        if (milliseconds() > until)
            return false;
        QCoreApplication::processEvents();
        sleepMs(5);
    }
    return true;
}

} // namespace

TEST_F(EngineStart, SilentDriverPlaysAGraphThroughTheDefaultOutput)
{
    // With the silent driver as the only entry, the start cannot pick real hardware, and the
    // driver name checked below is certain.
    ZeAsioDriverList::injectTable(
        {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    ulmitest::WarningRecorder warnings;
    Listener listener;
    std::unique_ptr<ZeSingleApplication> app = start(listener);
    ASSERT_FALSE(app->isRunning());
    ASSERT_TRUE(app->isAudioOpen());
    EXPECT_EQ(warnings.count(), 0);
    ASSERT_EQ(listener.messages.size(), 6);
    EXPECT_EQ(listener.messages.first(), "Initialising core modules...");
    EXPECT_EQ(listener.messages.last(), "Initialising audio mixer...");

    ZeAudioSys *sys = ZeAudioSys::instance();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->driverName(), ZeSilentDriver::kName);
    EXPECT_EQ(sys->changeDepth(), 0) << "processing runs once the start is done";
    ZeAudioMixer *mixer = ZeAudioMixer::instance();
    ASSERT_NE(mixer, nullptr);
    mixer->ensureDefaultOutput();
    ZeAudioChannel *out = mixer->defaultOutputChannel();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(mixer->openedOutputBus(), nullptr);
    EXPECT_TRUE(mixer->openedOutputBus()->hasSource(out));

    auto *graph = new ZeAudioGraph;
    graph->setOutputDestination(out);
    graph->clear(true); // the output node exists once there is a destination
    ASSERT_NE(graph->output(), nullptr);
    auto *sine = new Sine;
    // The process and its connections are made inside one change, which holds processing back
    // until endChange(), so the driver's thread does not meet a half-wired graph.
    sys->beginChange();
    graph->addProcess(sine, false);
    graph->connect(sine, graph->output(), 0, false);
    EXPECT_TRUE(graph->connectOutput());
    sys->endChange();

    // The driver's thread renders the graph block after block, and the
    // sine reaches the output channel at unity gain.
    const int cycles = sys->cycleCount();
    // The block count shows that the graph is being pulled, the cycle count that the engine goes
    // on running. The 30 seconds are only an upper bound for slow machines; the wait ends as soon
    // as both counts are reached.
    EXPECT_TRUE(waitFor([&] { return sine->blocks.load() >= 10 && sys->cycleCount() >= cycles + 10; }, 30000))
        << "blocks " << sine->blocks.load() << " cycles " << sys->cycleCount() - cycles;
    // Waits instead of reading once, because the channel's peak may still come from a block before
    // the sine arrived or reached its crest.
    EXPECT_TRUE(waitFor([&] { return std::fabs(out->peak(0) - kAmplitude) < 1e-3; }, 30000)) << out->peak(0);
    EXPECT_NEAR(out->peak(1), kAmplitude, 1e-3);

    sys->beginChange();
    graph->postDisconnect();
    // postDisconnect() only queues the work. Delivering the graph's events here carries it out
    // within the change, instead of at some later turn of the event loop.
    QCoreApplication::sendPostedEvents(graph);
    sys->endChange();
    EXPECT_FALSE(graph->isConnected());
    EXPECT_FALSE(out->hasSource(graph->output()));
    graph->release();

    // Closing tears down the engine modules, so sys, mixer and out must not be used afterwards;
    // the checks go through the static instance() calls instead.
    app.reset();
    EXPECT_EQ(ZeAudioSys::instance(), nullptr);
    EXPECT_EQ(ZeAudioMixer::instance(), nullptr);
    EXPECT_EQ(ZeAsio::instance(), nullptr);
    EXPECT_EQ(ZeSettings().value(QStringLiteral("audio/driver")).toString(), ZeSilentDriver::kName);
}

// Two drivers fail, yet one box is expected: the message belongs to the whole search, not to a
// single driver.
TEST_F(EngineStart, OnlyFailingDriversShowTheFailedBox)
{
    // The rigs are held here as shared pointers, so their call counts can still be read after the
    // application has tried the drivers.
    std::vector<std::shared_ptr<ZeTestDriverRig>> rigs;
    std::vector<ZeAsioDriverEntry> table;
    for (const char *name : {"Broken One", "Broken Two"}) {
        rigs.push_back(ZeTestDriverRig::create());
        rigs.back()->failCall(ZeAsioCall::Init);
        table.push_back(rigs.back()->entry(name));
    }
    ZeAsioDriverList::injectTable(table);
    ulmitest::WarningRecorder warnings;
    Listener listener;
    std::unique_ptr<ZeSingleApplication> app = start(listener);
    EXPECT_FALSE(app->isAudioOpen());
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].title, "Failed");
    EXPECT_TRUE(warnings.warnings[0].text.startsWith(
        "UlmisynthEngineTest could not load an ASIO audio driver. Please make sure that an audio device is connected."))
        << warnings.warnings[0].text.toStdString();
    for (const auto &rig : rigs)
        EXPECT_GE(rig->callCount(ZeAsioCall::Init), 1) << "every driver was tried";
    // The engine object exists even when no driver could be opened, and its change depth must be
    // back at 0 on this failing path as well.
    EXPECT_EQ(ZeAudioSys::instance()->changeDepth(), 0);
    app.reset();
    EXPECT_EQ(ZeAudioSys::instance(), nullptr);
}
