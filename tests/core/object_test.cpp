/*
 * Tests the services that ZeObject and its relatives offer: reference counts, owner chains,
 * singleton publishing, timers and the object watcher. The timer tests mostly run against a fake
 * service that records starts and stops and fires on demand, so they need no real waiting. An
 * object knows its timers by a small index, while the service knows them by id, and ticks have to
 * find their way from the id to the right object and index. The last timer test uses the real
 * event loop instead.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include "core/ZeObject.h"
#include "core/ZeObjectTimer.h"
#include "core/ZeObjectWatcher.h"
#include "support/platform_fakes.h"

namespace {

// Reports its own destruction through a flag owned by the test, which has to outlive the object.
struct Probe : ZeObject
{
    explicit Probe(bool *deleted) : ZeObject(nullptr), m_deleted(deleted) {}
    ~Probe() override { *m_deleted = true; }
    bool *m_deleted;
};

TEST(ZeObject, ReferenceCounting)
{
    bool deleted = false;
    auto *o = new Probe(&deleted);
    EXPECT_EQ(o->referenceCount(), 1);
    EXPECT_EQ(o->retain(), 2);
    // The count goes 1, 2, 1, 0. release returns the object while references remain and null once
    // it is destroyed, so the result tells whether the pointer may still be used.
    EXPECT_EQ(o->release(), o);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(o->release(), nullptr);
    EXPECT_TRUE(deleted);
}

TEST(ZeObject, NamesAndDefaults)
{
    ZeObject a;
    EXPECT_EQ(a.typeName(), QStringLiteral("ZeObject"));
    EXPECT_EQ(a.label(), QStringLiteral("ZeObject"));
    // The string sets the type name alone and the label keeps its default. The second argument
    // becomes the owner object.
    ZeObject b(QStringLiteral("ZeThing"), &a);
    EXPECT_EQ(b.typeName(), QStringLiteral("ZeThing"));
    EXPECT_EQ(b.label(), QStringLiteral("ZeObject"));
    EXPECT_EQ(b.ownerObject(), &a);
    b.setLabel("l");
    b.setTypeName("t");
    EXPECT_EQ(b.label(), QStringLiteral("l"));
    EXPECT_EQ(b.typeName(), QStringLiteral("t"));
}

TEST(ZeObject, TopOwner)
{
    // Declaration order matters, since each owner must exist before it is passed on. The chain is
    // a to b to c, and c has no owner.
    ZeObject c, b(&c), a(&b), self;
    self.setOwnerObject(&self);
    ZeObject none;
    EXPECT_EQ(none.topOwner(true), nullptr);
    EXPECT_EQ(self.topOwner(true), &self);
    EXPECT_EQ(a.topOwner(true), &c);
    // With false the search stops at the direct owner, b, while true follows the chain to c.
    EXPECT_EQ(a.topOwner(false), &b);
    EXPECT_EQ(b.topOwner(true), &c);
    // A chain that ends in an object owning itself stops there.
    ZeObject top;
    top.setOwnerObject(&top);
    // The chain now runs a, b, c, top, and top points to itself, which has to end the walk.
    c.setOwnerObject(&top);
    EXPECT_EQ(a.topOwner(true), &top);
    // A loop of owners ends instead of hanging.
    ZeObject x, y(&x);
    x.setOwnerObject(&y);
    // Neither end of the loop is the top, so the test asks just for an answer that is not null and
    // leaves open which object it is.
    EXPECT_NE(y.topOwner(true), nullptr);
}

// Passing its own type to the template gives this class an instance pointer of its own.
struct Module : ZeSingleton<Module>
{
    explicit Module(ZeObject *creator) : ZeSingleton<Module>(creator) {}
};

TEST(ZeSingleton, PublishesTheLivingInstance)
{
    EXPECT_EQ(Module::instance(), nullptr);
    ZeObject creator;
    {
        // The inner block ends this object before the last check, which expects its destructor to
        // have cleared the published pointer.
        Module m(&creator);
        EXPECT_EQ(Module::instance(), &m);
        EXPECT_EQ(m.creatorObject(), &creator);
    }
    EXPECT_EQ(Module::instance(), nullptr);
}

// A timer object that logs its ticks and may run an action on one.
struct TimerProbe : ZeObjectTimer
{
    void objectTimerEvent(int index) override
    {
        // The tick is stored before the action runs, because afterwards this object may no longer
        // exist. For the same reason nothing follows the action.
        ticks.push_back(index);
        // Call a copy: the action may delete this object and the member with it.
        if (auto action = onTick)
            action(index);
    }
    std::vector<int> ticks;
    std::function<void(int)> onTick;
};

class ObjectTimerTest : public ::testing::Test
{
protected:
    // n counts starts from 0 across all objects of the test, failed ones included. It equals a
    // timer's index only while a single object starts timers.
    ZeTimerId idOfStart(int n) const { return fake.starts.at(n).id; }
    ulmitest::FakeTimerService fake;
};

TEST_F(ObjectTimerTest, IndexesCountEveryStart)
{
    TimerProbe t;
    EXPECT_EQ(t.typeName(), QStringLiteral("ZeObjectTimer"));
    EXPECT_EQ(t.startObjectTimer(10, true), 0);
    t.killObjectTimer(0);
    fake.failStarts = true;
    // The caller gets an index even on failure, so the return value does not tell whether the
    // timer runs. isObjectTimerRunning does.
    EXPECT_EQ(t.startObjectTimer(10, true), 1); // fails, index used up
    EXPECT_FALSE(t.isObjectTimerRunning(1));
    fake.failStarts = false;
    EXPECT_EQ(t.startObjectTimer(20, false), 2);
    EXPECT_TRUE(t.isObjectTimerRunning(2));
    EXPECT_EQ(fake.intervalOf(idOfStart(2)), 20);
    // This counts the starts asked for: one killed, one failed and one running give 3. The global
    // count below covers running timers, so it is 1.
    EXPECT_EQ(t.objectTimerCount(), 3);
    EXPECT_EQ(runningObjectTimerCount(), 1);
}

TEST_F(ObjectTimerTest, KillUnknownOrTwiceChangesNothing)
{
    TimerProbe t;
    t.startObjectTimer(10, true);
    t.killObjectTimer(5);
    t.killObjectTimer(-1);
    EXPECT_TRUE(t.isObjectTimerRunning(0));
    EXPECT_TRUE(fake.stops.isEmpty());
    t.killObjectTimer(0);
    t.killObjectTimer(0);
    // The second kill of index 0 never reaches the service, so one stop is recorded.
    EXPECT_EQ(fake.stops.size(), 1);
    EXPECT_FALSE(fake.isRunning(idOfStart(0)));
    EXPECT_EQ(runningObjectTimerCount(), 0);
}

TEST_F(ObjectTimerTest, OneShotOnceRepeatingUntilStopped)
{
    TimerProbe t;
    const int once = t.startObjectTimer(5, false);
    const int again = t.startObjectTimer(5, true);
    for (int i = 0; i < 3; ++i)
        fake.fireAll();
    EXPECT_EQ(std::count(t.ticks.begin(), t.ticks.end(), once), 1);
    EXPECT_EQ(std::count(t.ticks.begin(), t.ticks.end(), again), 3);
    EXPECT_FALSE(t.isObjectTimerRunning(once));
    // The finished one-shot is stopped in the service as well, not just marked as done in the
    // object.
    EXPECT_FALSE(fake.isRunning(idOfStart(0)));

    t.killObjectTimer(again);
    objectTimerProc(idOfStart(1)); // a late tick of a stopped timer
    // Three rounds gave one tick of the one-shot and three of the repeating timer. The late tick
    // adds none.
    EXPECT_EQ(t.ticks.size(), 4u);
    objectTimerProc(0);
    objectTimerProc(999999); // nobody's id
}

TEST_F(ObjectTimerTest, EachObjectGetsOnlyItsOwnTicks)
{
    TimerProbe a, b;
    EXPECT_EQ(a.startObjectTimer(5, true), 0);
    // Both objects use index 0, so the index alone cannot identify a timer. Delivery has to go by
    // the service's id.
    EXPECT_EQ(b.startObjectTimer(5, true), 0);
    fake.fire(idOfStart(1));
    EXPECT_TRUE(a.ticks.empty());
    EXPECT_EQ(b.ticks, std::vector<int>{0});
    fake.fire(idOfStart(0));
    EXPECT_EQ(a.ticks, std::vector<int>{0});
    EXPECT_EQ(b.ticks.size(), 1u);
}

TEST_F(ObjectTimerTest, HandlerMayDeleteItsOwnerAndOthers)
{
    auto *self = new TimerProbe;
    auto *other = new TimerProbe;
    self->startObjectTimer(5, true);
    other->startObjectTimer(5, true);
    other->startObjectTimer(7, false);
    bool otherTicked = false;
    other->onTick = [&](int) { otherTicked = true; };
    self->onTick = [&](int) {
        // Deleting self also destroys the onTick member that started this call, which is why
        // TimerProbe runs a copy. other goes first, and its two timers must be dropped although
        // they are due in the same round.
        delete other;
        delete self;
    };
    fake.fireAll(); // the first tick deletes both: nothing else may arrive
    EXPECT_FALSE(otherTicked);
    EXPECT_EQ(fake.runningCount(), 0);
    EXPECT_EQ(runningObjectTimerCount(), 0);
}

TEST_F(ObjectTimerTest, HandlerMayStartAndStopTimers)
{
    TimerProbe t;
    t.startObjectTimer(5, true);
    t.onTick = [&](int index) {
        if (index == 0) {
            t.killObjectTimer(0);
            t.startObjectTimer(5, false);
        }
    };
    fake.fireAll();
    fake.fireAll();
    fake.fireAll();
    // The first tick, index 0, stops its own timer and starts a one-shot. That gets index 1, since
    // indexes are not reused, ticks once, and leaves nothing for later rounds.
    EXPECT_EQ(t.ticks, (std::vector<int>{0, 1}));
}

TEST_F(ObjectTimerTest, DestructionStopsEveryTimer)
{
    ZeTimerId id;
    {
        TimerProbe t;
        t.startObjectTimer(5, true);
        t.startObjectTimer(5, true);
        // The id is kept past the object's life so that a late tick can be delivered after
        // destruction.
        id = idOfStart(0);
        EXPECT_EQ(fake.runningCount(), 2);
    }
    EXPECT_EQ(fake.runningCount(), 0);
    objectTimerProc(id); // nothing left to deliver to
    EXPECT_EQ(runningObjectTimerCount(), 0);
}

TEST(ObjectTimerOnEventLoop, OneShotDeletesItsOwner)
{
    auto *t = new TimerProbe;
    bool gone = false;
    t->startObjectTimer(1, false);
    // Whichever timer ticks first deletes the object, so the other one is still running at that
    // moment and has to be stopped by the destructor.
    t->startObjectTimer(1, true);
    t->onTick = [&](int) {
        gone = true; // before the delete: it destroys this closure too
        delete t;
    };
    QElapsedTimer clock;
    clock.start();
    // The time limit turns a timer that never fires into a failed assertion instead of a hang.
    while (!gone && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    ASSERT_TRUE(gone);
    EXPECT_EQ(runningObjectTimerCount(), 0);
    // Let a few more periods pass: nothing may reach the deleted object.
    clock.restart();
    // The repeating timer had a period of 1 ms, so 20 ms gives a leftover tick ample time to show
    // up.
    while (clock.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(ObjectWatcher, UnwatchRemovesEveryEntryOfTheObject)
{
    ZeObjectWatcher *w = ZeObjectWatcher::instance();
    ASSERT_EQ(w, ZeObjectWatcher::instance());
    int a = 0, b = 0;
    // The watcher is one shared instance that may already hold entries, so sizes are compared with
    // this starting value.
    const int before = w->entries().size();
    w->watch(&a, "ZeSpectrumSample");
    w->watch(&a, "Other");
    w->watch(&b, "ZeSpectrumSample");
    EXPECT_EQ(w->count("ZeSpectrumSample"), 2);
    // Removal goes by address and the name does not restrict it: both entries of a disappear,
    // taking the size from before + 3 to before + 1.
    w->unwatch(&a, "Unrelated");
    EXPECT_FALSE(w->isWatched(&a));
    EXPECT_TRUE(w->isWatched(&b));
    EXPECT_EQ(w->entries().size(), before + 1);
    w->unwatch(&b);
    EXPECT_EQ(w->entries().size(), before);
}

} // namespace
