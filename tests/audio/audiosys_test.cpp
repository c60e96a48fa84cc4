/*
 * Checks how the audio system picks a driver, input and buffer size from saved settings, and how
 * it tells receivers about changes. Most tests build a FakeAudioSystem, whose callback sets up the
 * backend before opening, so attempts can be read straight after construction. Paired beginChange
 * and endChange calls hold the backend, and differences found at the outer end go to the
 * registered receivers. Recorder objects write those calls into one shared list, which makes their
 * order across receivers testable. Settings outlive each fake, so the fixture clears them before
 * every test.
 */
#include <gtest/gtest.h>

#include "audio/IAudioNotifyReceiver.h"
#include "audio/ZeAudioSys.h"
#include "core/ZeSettings.h"
#include "audio/support/FakeAudioSystem.h"

#include <functional>

namespace {

// Records what the audio system tells it.
struct Recorder : IAudioNotifyReceiver {
    // Passing false for process registers a receiver that still hears size and rate changes but
    // takes no part in detaching.
    explicit Recorder(QStringList *log, const QString &name, bool process = true)
        : IAudioNotifyReceiver(process), log(log), name(name)
    {
    }
    void audioSetupChanged() override { log->append(name + ":setup"); }
    void blockSizeChanged() override { log->append(name + ":size"); }
    void sampleRateChanged() override { log->append(name + ":rate"); }
    void setBlockSize(int n) override { log->append(name + ":set" + QString::number(n)); }
    void detachDepartedProcess(IAudioNotifyReceiver *r) override
    {
        // The cast holds only while every departing process is a Recorder, as in these tests.
        log->append(name + ":detach " + static_cast<Recorder *>(r)->name);
        // Runs after the entry is logged, so anything the hook triggers would be logged behind it.
        if (onDetach)
            onDetach();
    }
    QStringList *log;
    QString name;
    std::function<void()> onDetach;
};

class AudioSys : public ::testing::Test
{
protected:
    // Opening reads the saved names and shutdown writes them, so a leftover driver would change
    // the next test's attempts.
    void SetUp() override { ZeSettings().clear(); }
};

} // namespace

TEST_F(AudioSys, OpenFromSettingsDriverOrder)
{
    struct Case {
        const char *name;
        QString saved;
        QStringList drivers, working, fallback;
        QStringList attempts;
        QString opened;
    };
    const QStringList drivers{"Card A", "Generic", "Card B"};
    // Attempts run in the order saved name, fallback names, then the full driver list. "Gone" is
    // not a listed driver, so it leaves no attempt: Generic fails as fallback, then Card A and
    // Generic fail in the walk and Card B opens. Names that already failed are tried again, which
    // is why Card A appears twice in the last row.
    const Case cases[] = {
        {"saved driver opens", "Card B", drivers, {"Card B", "Card A"}, {"Generic"}, {"Card B"}, "Card B"},
        {"empty setting goes to the fallback", "", drivers, {"Generic"}, {"Generic"}, {"Generic"}, "Generic"},
        {"saved driver fails, fallback opens", "Card B", drivers, {"Generic"}, {"Generic"},
         {"Card B", "Generic"}, "Generic"},
        {"unknown saved name, fallback fails, every driver", "Gone", drivers, {"Card B"}, {"Generic"},
         {"Generic", "Card A", "Generic", "Card B"}, "Card B"},
        {"nothing opens", "Card A", drivers, {}, {}, {"Card A", "Card A", "Generic", "Card B"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every round because the previous fake saves its opened driver when it is
        // destroyed.
        ZeSettings().setValue("audio/driver", c.saved);
        FakeAudioSystem fake([&](FakeAudioBackend *b) {
            b->setDriverNames(c.drivers);
            b->working = c.working;
            b->fallbackNames = c.fallback;
        });
        EXPECT_EQ(fake.backend->attempts, c.attempts);
        EXPECT_EQ(fake.sys->isOpen(), !c.opened.isEmpty());
        EXPECT_EQ(fake.backend->currentDriverName(), c.opened);
        EXPECT_EQ(fake.sys->driverName(), c.opened);
        // Size and rate hold in the last row too, where no driver opened.
        EXPECT_EQ(fake.sys->hardwareBlockSize(), 1024);
        EXPECT_EQ(fake.sys->sampleRate(), 48000.0);
    }
}

TEST_F(AudioSys, OpenFromSettingsInputDriverAndBufferSize)
{
    ZeSettings().setValue("audio/inputdriver", "In 2");
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        // Goes first so that the lines below can override its defaults.
        configureWorkingFake(b);
        b->inputDrivers = true;
        b->setInputDriverNames({"In 1", "In 2"});
        b->workingInputs = QStringList{"In 2"};
        b->sizeNames = QStringList{"64", "256", "512"};
        b->workingSizes = QStringList{"256", "512"};
    });
    EXPECT_EQ(fake.backend->inputAttempts, QStringList{"In 2"});
    // No saved size: the lookup fails, the default fails, then every size.
    EXPECT_EQ(fake.backend->sizeAttempts, (QStringList{"default", "64", "256"}));
    EXPECT_EQ(fake.sys->hardwareBlockSize(), 256);
    EXPECT_EQ(fake.sys->blockSize(), 256);

    fake.sys->shutdown();
    ZeSettings s;
    // Shutdown stores what was actually opened, including the size found by trial.
    EXPECT_EQ(s.value("audio/driver").toString(), "Fake Driver");
    EXPECT_EQ(s.value("audio/inputdriver").toString(), "In 2");
    EXPECT_EQ(s.value("audio/buffersize").toString(), "256");
    EXPECT_EQ(fake.sys->backend(), nullptr);
    fake.sys->shutdown(); // nothing left to do
    EXPECT_FALSE(fake.sys->isOpen());
}

TEST_F(AudioSys, ShutdownKeepsSavedDriverWhenNoneOpened)
{
    ZeSettings().setValue("audio/driver", "Unplugged Card");
    {
        FakeAudioSystem fake([](FakeAudioBackend *b) { b->setDriverNames({"Other"}); });
        EXPECT_FALSE(fake.sys->isOpen());
    } // destructor shuts down
    // With no driver open there is no name to store, so the user's choice survives until the card
    // returns.
    EXPECT_EQ(ZeSettings().value("audio/driver").toString(), "Unplugged Card");

    // Here the saved card is listed but fails, and the fallback opens. Shutdown then replaces the
    // saved name with the one in use.
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        b->setDriverNames({"Other", "Unplugged Card"});
        b->working = QStringList{"Other"};
        b->fallbackNames = QStringList{"Other"};
    });
    fake.sys->shutdown();
    EXPECT_EQ(ZeSettings().value("audio/driver").toString(), "Other");
}

TEST_F(AudioSys, OpenBracketIsLeftOpenForTheCaller)
{
    // The second argument leaves one change bracket open after construction, which the caller must
    // close.
    FakeAudioSystem fake({}, true);
    EXPECT_EQ(fake.sys->changeDepth(), 1);
    EXPECT_TRUE(fake.backend->rendersSilence());
    fake.backend->processOnce();
    // While the bracket is open a processing cycle yields silence and does not reach the render
    // count.
    EXPECT_EQ(fake.backend->renders.load(), 0);
    fake.sys->endChange();
    EXPECT_FALSE(fake.backend->rendersSilence());
    fake.backend->processOnce();
    EXPECT_EQ(fake.backend->renders.load(), 1);
}

TEST_F(AudioSys, NestingAndUnmatchedEnd)
{
    FakeAudioSystem fake;
    ZeAudioSys *sys = fake.sys;
    sys->endChange(); // no matching begin: ignored
    EXPECT_EQ(sys->changeDepth(), 0);
    sys->beginChange();
    sys->beginChange();
    EXPECT_TRUE(fake.backend->isHeld());
    sys->endChange();
    EXPECT_TRUE(fake.backend->isHeld());
    EXPECT_TRUE(fake.backend->isSuspended());
    sys->endChange();
    EXPECT_FALSE(fake.backend->isHeld());
    EXPECT_FALSE(fake.backend->isSuspended());
    sys->endChange();
    EXPECT_EQ(sys->changeDepth(), 0);
    // Had the extra ends pushed the depth below zero, this begin would not hold the backend.
    sys->beginChange();
    EXPECT_TRUE(fake.backend->isHeld());
    sys->endChange();
}

TEST_F(AudioSys, BlockSizeNotifications)
{
    FakeAudioSystem fake;
    ZeAudioSys *sys = fake.sys;
    QStringList log;
    Recorder a(&log, "a"), m(&log, "m", false);
    sys->addNotifyReceiver(&a);
    // Adding the same receiver twice keeps one entry, so each change is logged once.
    sys->addNotifyReceiver(&a);
    sys->addNotifyReceiver(&m);
    EXPECT_EQ(sys->receivers().size(), 2);

    EXPECT_EQ(sys->blockSize(), 1024);
    sys->setBlockSize(1024); // the driver's own size: nothing changes
    EXPECT_TRUE(log.isEmpty());
    sys->setBlockSize(512);
    EXPECT_EQ(log, (QStringList{"a:size", "m:size"}));
    EXPECT_EQ(sys->blockSize(), 512);
    EXPECT_EQ(sys->requestedBlockSize(), 512);
    log.clear();
    sys->setBlockSize(512);
    EXPECT_TRUE(log.isEmpty());
    sys->setBlockSize(0); // back to the driver's size: receivers must follow
    EXPECT_EQ(log, (QStringList{"a:size", "m:size"}));
    EXPECT_EQ(sys->blockSize(), 1024);
    log.clear();

    // A push calls setBlockSize on each receiver and sends no size notification.
    sys->pushBlockSize(256);
    EXPECT_EQ(log, (QStringList{"a:set256", "m:set256"}));
    log.clear();

    // A bracket in which the driver changed its buffer size and rate.
    sys->beginChange();
    fake.backend->setBufferSizeValue(2048);
    fake.backend->setRate(44100.0);
    sys->endChange();
    // Every receiver hears the size before any hears the rate. No setup entry appears because the
    // driver stayed the same.
    EXPECT_EQ(log, (QStringList{"a:size", "m:size", "a:rate", "m:rate"}));
    EXPECT_EQ(sys->hardwareBlockSize(), 2048);
    log.clear();
    sys->broadcastSampleRateChanged();
    EXPECT_EQ(log, (QStringList{"a:rate", "m:rate"}));
    // Locals die in reverse order, so the receivers go before the fake and must be unregistered
    // first.
    sys->removeNotifyReceiver(&a);
    sys->removeNotifyReceiver(&m);
}

TEST_F(AudioSys, DriverSwitchRestartsCycleCountAndTellsReceivers)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        b->setDriverNames({"One", "Two"});
        b->working = QStringList{"One", "Two"};
    });
    ZeAudioSys *sys = fake.sys;
    QStringList log;
    Recorder a(&log, "a");
    sys->addNotifyReceiver(&a);
    for (int i = 0; i < 3; ++i)
        sys->tick();
    EXPECT_EQ(sys->cycleCount(), 3);

    sys->beginChange();
    fake.backend->setBufferSizeValue(256);
    EXPECT_TRUE(sys->setDriver(QStringLiteral("Two")));
    sys->endChange();
    EXPECT_EQ(sys->cycleCount(), 0);
    EXPECT_EQ(sys->driverName(), "Two");
    // The rate did not change, so only setup and size are sent, in that order.
    EXPECT_EQ(log, (QStringList{"a:setup", "a:size"}));
    EXPECT_FALSE(sys->setDriver(QStringLiteral("Three")));
    // An index past the two drivers is refused, just like an unknown name.
    EXPECT_FALSE(sys->setDriver(7));
    sys->removeNotifyReceiver(&a);
}

TEST_F(AudioSys, DepartingProcessIsDetachedFromEveryOther)
{
    FakeAudioSystem fake;
    ZeAudioSys *sys = fake.sys;
    QStringList log;
    Recorder p1(&log, "p1"), p2(&log, "p2"), mixer(&log, "mixer", false), p3(&log, "p3");
    for (Recorder *r : {&p1, &p2, &mixer, &p3})
        sys->addNotifyReceiver(r);

    sys->removeNotifyReceiver(&p1);
    EXPECT_EQ(log, (QStringList{"p2:detach p1", "p3:detach p1"}));
    log.clear();
    sys->removeNotifyReceiver(&p1); // no longer registered
    sys->removeNotifyReceiver(&mixer); // not a process: nobody detaches
    EXPECT_TRUE(log.isEmpty());

    // A receiver that changes the list while being told stops the walk.
    sys->addNotifyReceiver(&p1);
    sys->addNotifyReceiver(&mixer);
    p2.onDetach = [&] { sys->removeNotifyReceiver(&p1); };
    sys->removeNotifyReceiver(&p3);
    // The nested removal of p1 takes effect but sends no detach of its own, so p2 logs only p3.
    EXPECT_EQ(log, (QStringList{"p2:detach p3"}));
    EXPECT_EQ(sys->receivers(), (QList<IAudioNotifyReceiver *>{&p2, &mixer}));
    log.clear();

    p2.onDetach = [&] { sys->addNotifyReceiver(&p3); };
    sys->addNotifyReceiver(&p1);
    sys->removeNotifyReceiver(&p1);
    EXPECT_EQ(log, (QStringList{"p2:detach p1"}));
    // p3 joins at the end of the list during the walk and is not told about p1.
    EXPECT_EQ(sys->receivers(), (QList<IAudioNotifyReceiver *>{&p2, &mixer, &p3}));
    // p2 leaves first, because its hook would otherwise add p3 again while p3 is being removed.
    for (Recorder *r : {&p2, &mixer, &p3})
        sys->removeNotifyReceiver(r);
}

TEST_F(AudioSys, PlainBackendWithoutFactory)
{
    ZeAudioSys *sys = new ZeAudioSys(nullptr, false);
    EXPECT_EQ(ZeAudioSys::instance(), sys);
    EXPECT_EQ(sys->typeName(), "ZeAudioSys");
    EXPECT_FALSE(sys->isOpen());
    EXPECT_FALSE(sys->isDisabled());
    EXPECT_EQ(sys->currentAudioDevice(), nullptr);
    // Must be harmless with no device present.
    sys->setDeviceMuted(true);
    EXPECT_EQ(sys->blockSize(), 1024);
    sys->release();
    EXPECT_EQ(ZeAudioSys::instance(), nullptr);
    // No driver was opened, so release leaves the setting unwritten.
    EXPECT_FALSE(ZeSettings().contains("audio/driver"));
}
