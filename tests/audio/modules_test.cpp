/*
 * Tests the life of the audio modules that ZeBaseModules owns: their order of creation, the
 * messages sent on the way, the open change bracket left to the caller, and their removal on
 * delete. The fixture swaps the static backend factory of ZeAudioSys for one that builds a
 * FakeAudioBackend, so no real driver is needed. The tests steer that backend through g_working,
 * which has to be set before init, and find it again through g_backend. Most checks read the
 * modules' instance() pointers, so a module left behind by one test would disturb the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/ZeAudioMixer.h"
#include "audio/ZeAudioSoloServer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeBaseModules.h"
#include "audio/ZeMediaDevice.h"
#include "audio/support/FakeAudioBackend.h"
#include "core/ZePerformanceDisplayer.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "support/platform_fakes.h"

namespace {

QStringList g_working;
// Points to the backend built last and owns nothing. SetUp clears it, so a non-null value proves
// that the factory ran in the current test.
FakeAudioBackend *g_backend = nullptr;

ZeAbstractAudio *fakeBackend(IAudioClient *client, ZeObject *)
{
    auto *backend = new FakeAudioBackend(client);
    // Two names are offered, but by default only the second is in g_working, so opening has to get
    // past a driver that fails.
    backend->setDriverNames({"Broken Driver", "Fake Driver"});
    backend->working = g_working;
    backend->setBufferSizeValue(1024);
    backend->setRate(48000.0);
    g_backend = backend;
    return backend;
}

// Which modules exist at each message, so the order shows.
struct Step
{
    ZeObject *sender;
    // QByteArray copies the text, so a step stays valid whatever happens to the sender's pointer
    // after notify returns.
    QByteArray message;
    bool displayer, devices, system, solo, mixer;
};

class StepListener : public ZeListener
{
public:
    void notify(ZeObject *sender, const char *message) override
    {
        // The instances are sampled inside the call, because by the end of init they would all
        // exist and the order would be lost.
        steps.push_back({sender, message, ZePerformanceDisplayer::instance() != nullptr,
                         ZeMediaDevices::instance() != nullptr, ZeAudioSys::instance() != nullptr,
                         ZeAudioSoloServer::instance() != nullptr, ZeAudioMixer::instance() != nullptr});
    }
    std::vector<Step> steps;
};

class Modules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_working = QStringList{"Fake Driver"};
        g_backend = nullptr;
        // The factory is static and outlives the fixture, so the former one is kept for TearDown
        // to put back.
        m_previous = ZeAudioSys::backendFactory();
        ZeAudioSys::setBackendFactory(&fakeBackend);
    }
    void TearDown() override { ZeAudioSys::setBackendFactory(m_previous); }
    static bool noneLeft()
    {
        return !ZePerformanceDisplayer::instance() && !ZeMediaDevices::instance() && !ZeAudioSys::instance() &&
               !ZeAudioSoloServer::instance() && !ZeAudioMixer::instance() && !ZeBaseModules::instance();
    }
    ZeAudioBackendFactory m_previous = nullptr;
};

TEST_F(Modules, StartInOrderReportEachStepAndShutDown)
{
    // A driver name stored by an earlier run could steer the choice. With the key gone, the name
    // read back at the end must come from this start.
    ZeSettings().remove("audio/driver");
    auto *modules = new ZeBaseModules(nullptr);
    EXPECT_EQ(ZeBaseModules::instance(), modules);
    EXPECT_EQ(ZeAudioSys::instance(), nullptr) << "nothing before init";
    StepListener listener;
    modules->init(&listener);

    const char *texts[] = {"Initialising performance displayer...", "Initialising media devices...",
                           "Initialising audio system...", "Initialising audio solo server...",
                           "Initialising audio mixer..."};
    ASSERT_EQ(listener.steps.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const Step &s = listener.steps[i];
        EXPECT_EQ(s.message, texts[i]);
        // The message at index 2, for the audio system, comes without a sender; the other four
        // name the modules object.
        EXPECT_EQ(s.sender, i == 2 ? nullptr : modules) << i;
        const bool made[] = {s.displayer, s.devices, s.system, s.solo, s.mixer};
        // Each message precedes its module: at message 2 the displayer and the media devices
        // exist, while system, solo server and mixer do not.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(made[k], k < i) << "message " << i << " module " << k;
    }
    ASSERT_TRUE(ZeAudioMixer::instance());
    EXPECT_EQ(ZeAudioMixer::instance()->ownerObject(), modules);
    EXPECT_EQ(ZeAudioSys::instance()->ownerObject(), modules);
    EXPECT_TRUE(modules->isAudioOpen());
    EXPECT_EQ(ZeAudioSys::instance()->changeDepth(), 1) << "the bracket stays open for the caller";

    ZeAudioSys *sys = ZeAudioSys::instance();
    modules->init(&listener);
    EXPECT_EQ(listener.steps.size(), 5u) << "a second init does nothing";
    EXPECT_EQ(ZeAudioSys::instance(), sys);

    modules->endAudioChange();
    EXPECT_EQ(sys->changeDepth(), 0);

    delete modules;
    EXPECT_TRUE(noneLeft());
    EXPECT_EQ(ZeSettings().value("audio/driver").toString(), "Fake Driver");
}

TEST_F(Modules, WithoutListenerAndWithoutInit)
{
    // This displayer belongs to the test, so deleting a modules object that never ran init must
    // leave it in place.
    auto *outside = new ZePerformanceDisplayer;
    auto *unused = new ZeBaseModules(nullptr);
    delete unused; // never initialised: releases nothing
    EXPECT_EQ(ZePerformanceDisplayer::instance(), outside);
    outside->release();

    auto *modules = new ZeBaseModules(nullptr);
    modules->init(nullptr);
    EXPECT_TRUE(ZePerformanceDisplayer::instance() && ZeMediaDevices::instance() && ZeAudioSys::instance() &&
                ZeAudioSoloServer::instance() && ZeAudioMixer::instance());
    modules->endAudioChange();
    delete modules;
    EXPECT_TRUE(noneLeft());
}

// Time in nanoseconds for the displayer, moved by hand so that the measured spans are exact.
int64_t g_now = 0;
int64_t fakeClock()
{
    return g_now;
}

TEST_F(Modules, LoadFigureUsesTheEngineFormat)
{
    auto *modules = new ZeBaseModules(nullptr);
    modules->init(nullptr);
    modules->endAudioChange();
    ZePerformanceDisplayer *d = ZePerformanceDisplayer::instance();
    ASSERT_TRUE(d);
    // Differs from the backend's 1024 frames on purpose: 512 / 48000 s is 10.667 ms, and 1 /
    // 10.667 gives 0.09375, whereas 1024 frames would give half that.
    ZeAudioSys::instance()->setBlockSize(512);
    d->setClock(&fakeClock);
    for (int i = 0; i < 8; ++i) {
        d->beginMeasurement();
        g_now += 1000000;
        d->endMeasurement();
    }
    EXPECT_DOUBLE_EQ(d->load(), 0.09375); // 1 ms of 512 frames at 48 kHz
    delete modules;
}

TEST_F(Modules, NoDriverShowsFailedOnceAndClosesTheBracket)
{
    // Must come after SetUp, which fills the list, and before initModules, since the factory
    // copies it into the backend.
    g_working.clear();
    ulmitest::WarningRecorder warnings;
    ZeBaseModules::install();
    ZeAudioSys::setBackendFactory(&fakeBackend); // install chose the driver host
    int argc = 1;
    char arg0[] = "test";
    char *argv[] = {arg0, nullptr};
    {
        // The inner scope destroys the application, and the modules with it, before noneLeft() is
        // checked.
        ZeSingleApplication app(argc, argv, "Kestrova", "kestrova.example", "Ulmisynth");
        ASSERT_FALSE(app.isRunning());
        ASSERT_TRUE(ZeBaseModules::instance());
        app.initModules(nullptr);
        EXPECT_FALSE(app.isAudioOpen());
        // Neither of the two listed drivers opens, yet the user sees a single warning.
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].title, "Failed");
        EXPECT_TRUE(warnings.warnings[0].text.startsWith("Ulmisynth could not load an ASIO audio driver."));
        ASSERT_TRUE(ZeAudioSys::instance());
        EXPECT_EQ(ZeAudioSys::instance()->changeDepth(), 0);
        ASSERT_TRUE(g_backend);
        EXPECT_TRUE(g_backend->attempts.contains("Broken Driver"));
    }
    EXPECT_TRUE(noneLeft());
    // Undoes install(), whose factory is static and would otherwise serve later tests too.
    ZeSingleApplication::setModulesFactory(nullptr);
}

} // namespace
