#include <gtest/gtest.h>

#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioProcess.h"
#include "audio/ZeAudioValueContainer.h"
#include "audio/support/FakeAudioSystem.h"
#include "core/platform/ZeClock.h"

#include <QDomDocument>
#include <QPointer>
#include <QTest>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A source that fills its output with one value, counting its renders.
class ConstSource : public ZeAudioProcess
{
public:
    explicit ConstSource(float value, bool produces = true, int busType = ZeBusStereo)
        : ZeAudioProcess(nullptr, nullptr), value(value), produces(produces)
    {
        setBusType(busType);
    }
    ~ConstSource() override { prepareDestroy(); }

    float value;
    bool produces;
    int renders = 0;
    std::atomic<bool> *stall = nullptr; // spins while set
    std::atomic<bool> *forbidden = nullptr;  // a render while set is counted
    std::atomic<int> *violations = nullptr;

protected:
    bool render(bool) override
    {
        ++renders;
        if (forbidden && forbidden->load())
            violations->fetch_add(1);
        while (stall && stall->load())
            std::this_thread::yield();
        for (int c = 0; c < channelCount(); ++c)
            for (int i = 0; i < outputBuffer()->frameCount(); ++i)
                outputBuffer()->channel(c)[i] = value;
        return produces;
    }
};

// Multiplies what it pulled by a gain.
class GainInsert : public ZeAudioProcess
{
public:
    explicit GainInsert(float gain) : ZeAudioProcess(nullptr, nullptr), gain(gain) { setBusType(ZeBusStereo); }
    ~GainInsert() override { prepareDestroy(); }
    float gain;

protected:
    bool render(bool pulled) override
    {
        for (int c = 0; c < channelCount(); ++c)
            for (int i = 0; i < outputBuffer()->frameCount(); ++i)
                outputBuffer()->channel(c)[i] *= gain;
        return pulled;
    }
};

// Sleeps for real and counts, to tell a wait from none.
std::atomic<int> g_lockSleeps{0};
void countedSleep(int ms)
{
    g_lockSleeps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs the work on a thread with a 256 KiB stack, where a walk by recursion
// over a few thousand processes would overflow; answers whether it ran.
bool runOnSmallStack(std::function<void()> work)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 256 * 1024) != 0)
        return false;
    pthread_t thread;
    auto entry = [](void *arg) -> void * {
        (*static_cast<std::function<void()> *>(arg))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, entry, &work) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0;
}

class AudioProcess : public ::testing::Test
{
protected:
    FakeAudioSystem fake;
    void nextCycle() { fake.sys->tick(); }
};

} // namespace

TEST_F(AudioProcess, RendersOncePerCycleAndCopiesThenMixes)
{
    auto *a = new ConstSource(0.25f, false);
    auto *b = new ConstSource(0.5f);
    auto *c = new ConstSource(0.125f);
    auto *sink = new ZeAudioProcess(nullptr, nullptr);
    auto *sink2 = new ZeAudioProcess(nullptr, nullptr);
    EXPECT_EQ(sink->typeName(), "ZeAudioProcess");
    EXPECT_EQ(sink->blockSize(), 1024);
    EXPECT_EQ(sink->channelCount(), 0);

    EXPECT_FALSE(sink->process()); // no sources: nothing
    sink->addSource(a);
    sink->addSource(b);
    sink->addSource(b); // listed once
    sink->addSource(c);
    sink->addSource(sink); // never its own source
    sink->addSource(c, false, 1); // no such port
    EXPECT_EQ(sink->sourceCount(), 3);
    EXPECT_EQ(sink->sourceCount(-1), 3);
    EXPECT_EQ(sink->sourceCount(4), 0);
    EXPECT_TRUE(sink->sources(3).isEmpty());
    EXPECT_EQ(sink->channelCount(), 2); // grown to the sources' layout
    sink2->addSource(b);

    nextCycle();
    EXPECT_TRUE(sink->process());
    // a produced nothing; b copied, c mixed.
    EXPECT_FLOAT_EQ(sink->channelData(0)[0], 0.625f);
    EXPECT_FLOAT_EQ(sink->channelData(1)[1023], 0.625f);
    EXPECT_TRUE(sink2->process()); // second consumer in the same cycle
    EXPECT_FLOAT_EQ(sink2->channelData(0)[0], 0.5f);
    EXPECT_EQ(b->renders, 1);
    EXPECT_TRUE(b->wasRepeatedCall());
    EXPECT_TRUE(sink->process()); // repeated: the first result
    EXPECT_TRUE(sink->wasRepeatedCall());

    nextCycle();
    sink->process();
    EXPECT_EQ(b->renders, 2);
    EXPECT_FALSE(b->wasRepeatedCall());

    // Removing the sources keeps the channels.
    sink->removeAllSources();
    EXPECT_EQ(sink->sourceCount(), 0);
    EXPECT_EQ(sink->channelCount(), 2);

    // A source that is destroyed leaves every consumer.
    sink->addSource(b);
    b->release();
    EXPECT_FALSE(sink->hasSource(b));
    EXPECT_FALSE(sink2->hasSource(b));
    EXPECT_EQ(sink2->sourceCount(), 0);
    for (ZeAudioProcess *p : {static_cast<ZeAudioProcess *>(a), static_cast<ZeAudioProcess *>(c), sink, sink2})
        p->release();
}

TEST_F(AudioProcess, LockSkipsCyclesAndWaitsBoundedForARunningOne)
{
    auto *src = new ConstSource(1.0f);
    nextCycle();
    src->lock();
    EXPECT_FALSE(src->process());
    EXPECT_EQ(src->renders, 0);
    src->unlock();
    nextCycle();
    EXPECT_TRUE(src->process());
    EXPECT_EQ(src->renders, 1);

    // A free process locks at once: its lock never sleeps. Counted, not
    // timed, so a busy machine cannot make it look slow.
    g_lockSleeps = 0;
    setSleepHook(countedSleep);
    src->lock();
    src->unlock();
    EXPECT_EQ(g_lockSleeps.load(), 0);

    // A cycle that does not end: lock gives up after about 500 ms.
    std::atomic<bool> stall{true};
    src->stall = &stall;
    nextCycle();
    std::thread audio([src] { src->process(); });
    while (!src->isInCycle())
        std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    src->lock();
    const auto waited = std::chrono::steady_clock::now() - t0;
    setSleepHook(nullptr);
    EXPECT_GT(g_lockSleeps.load(), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(490));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    stall = false;
    audio.join();
    EXPECT_FALSE(src->isInCycle());
    src->unlock();
    src->stall = nullptr;
    src->release();
}

TEST_F(AudioProcess, LockAgainstFreeRunningAudioThread)
{
    // While locked, no cycle of the process may be under way.
    auto *src = new ConstSource(1.0f);
    auto *sink = new ZeAudioProcess(nullptr, nullptr);
    sink->addSource(src);
    std::atomic<bool> stop{false};
    std::atomic<int> violations{0};
    std::atomic<bool> locked{false};
    src->forbidden = &locked;
    src->violations = &violations;
    std::thread audio([&] {
        while (!stop.load()) {
            fake.sys->tick();
            sink->process();
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int64_t before = milliseconds();
        sink->lock();
        // The wait is bounded: a cycle stalled past the bound (a machine
        // under heavy load) may still be running, which is by design.
        locked = milliseconds() - before < ZeAudioProcess::lockWaitMs;
        std::this_thread::yield();
        locked = false;
        sink->unlock();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(violations.load(), 0);
    sink->release();
    src->release();
}

TEST_F(AudioProcess, InsertChainTakesThePulledBlock)
{
    auto *src = new ConstSource(0.5f);
    auto *proc = new ZeAudioProcess(nullptr, nullptr);
    proc->addSource(src);
    auto *half = new GainInsert(0.5f);
    auto *triple = new GainInsert(3.0f);
    proc->setInsert(half, 2);
    proc->setInsert(triple, 5);
    proc->setInsert(half, 20); // out of range
    EXPECT_FALSE(proc->isInsertEnabled(20));
    proc->setInsertEnabled(20, true);
    EXPECT_EQ(proc->inserts(), (QList<ZeAudioProcess *>{half, triple}));
    EXPECT_TRUE(triple->hasSource(half));

    nextCycle();
    EXPECT_TRUE(proc->process());
    EXPECT_FLOAT_EQ(proc->channelData(0)[7], 0.75f); // 0.5 * 0.5 * 3

    proc->setInsertEnabled(5, false);
    nextCycle();
    proc->process();
    EXPECT_FLOAT_EQ(proc->channelData(1)[7], 0.25f);

    proc->removeInsert(half, true); // deleted
    nextCycle();
    proc->process();
    EXPECT_FLOAT_EQ(proc->channelData(1)[7], 0.5f);
    proc->release(); // deletes the remaining insert
    src->release();
}

TEST_F(AudioProcess, BlockSizeAndLayoutFollowTheSystem)
{
    auto *src = new ConstSource(1.0f);
    auto *sink = new ZeAudioProcess(nullptr, nullptr);
    sink->addSource(src);
    fake.sys->setBlockSize(512);
    EXPECT_EQ(sink->blockSize(), 512);
    EXPECT_EQ(sink->outputBuffer()->frameCount(), 512);
    EXPECT_EQ(src->outputBuffer()->frameCount(), 512);

    // Channel growth through the chain: a 6-channel source deep in the graph.
    auto *wide = new ConstSource(1.0f, true, ZeBus51);
    auto *mid = new ZeAudioProcess(nullptr, nullptr);
    mid->addSource(wide);
    sink->addSource(mid);
    EXPECT_EQ(mid->channelCount(), 6);
    EXPECT_EQ(sink->channelCount(), 6);
    EXPECT_EQ(sink->inputSourceChannelCount(), 2 + 6);

    // Properties round trip, with a hostile layout code.
    QDomDocument doc;
    QDomElement node = doc.createElement("n");
    QDomElement props = doc.createElement("properties");
    sink->setX(12);
    sink->setY(-3);
    sink->setGraphId(7);
    sink->writeProperties(node, props);
    EXPECT_EQ(props.attribute("busType"), "4");
    EXPECT_EQ(props.attribute("iD"), "7");
    auto *copy = new ZeAudioProcess(nullptr, nullptr);
    copy->readProperties(node, props);
    EXPECT_EQ(copy->x(), 12);
    EXPECT_EQ(copy->y(), -3);
    EXPECT_EQ(copy->graphId(), 7);
    EXPECT_EQ(copy->channelCount(), 6);
    props.setAttribute("busType", "77");
    copy->readProperties(node, props);
    EXPECT_EQ(copy->outputBusType(), 0);
    EXPECT_EQ(copy->channelCount(), 0);

    for (ZeAudioProcess *p : {copy, sink, mid, static_cast<ZeAudioProcess *>(wide), static_cast<ZeAudioProcess *>(src)})
        p->release();
}

TEST_F(AudioProcess, ABlockSizeChangeReachesLoopsAndDeepChainsOfSources)
{
    // Two processes that are each other's source.
    auto *a = new ZeAudioProcess(nullptr, nullptr);
    auto *b = new ZeAudioProcess(nullptr, nullptr);
    a->addSource(b);
    b->addSource(a);
    fake.sys->setBlockSize(256);
    EXPECT_EQ(a->outputBuffer()->frameCount(), 256);
    EXPECT_EQ(b->outputBuffer()->frameCount(), 256);

    // Then fed by a chain deeper than a walk by recursion could go on a
    // small stack; only a hears of the change, the rest through its sources.
    std::vector<ZeAudioProcess *> chain;
    const int n = 2000;
    for (int i = 0; i < n; ++i)
        chain.push_back(new ZeAudioProcess(nullptr, nullptr));
    for (int i = n - 1; i > 0; --i)
        chain[size_t(i)]->addSource(chain[size_t(i - 1)]);
    b->addSource(chain.back());
    for (ZeAudioProcess *p : chain)
        p->setBlockSize(0);
    ASSERT_TRUE(runOnSmallStack([a] { a->blockSizeChanged(); }));
    for (ZeAudioProcess *p : {a, b, chain.back(), chain[size_t(n / 2)], chain.front()})
        EXPECT_EQ(p->blockSize(), 256);

    for (ZeAudioProcess *p : {a, b})
        p->removeAllSources(-1);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->removeAllSources(-1);
    for (ZeAudioProcess *p : {a, b})
        p->release();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->release();
}

TEST_F(AudioProcess, OwnedSourcesAreDeletedWithTheirConsumer)
{
    auto *owner = new ZeAudioProcess(nullptr, nullptr);
    owner->setOwnsSources(true);
    auto *src = new ConstSource(1.0f);
    auto *other = new ZeAudioProcess(nullptr, nullptr);
    owner->addSource(src);
    other->addSource(src);
    owner->release(); // deletes src, which leaves other as well
    EXPECT_EQ(other->sourceCount(), 0);
    other->release();
    EXPECT_TRUE(fake.sys->receivers().isEmpty());
}

TEST(AudioValueContainer, AProxyChainThatLeadsBackIsRefused)
{
    ZeAudioValueContainer a(nullptr, nullptr), b(nullptr, nullptr), c(nullptr, nullptr);
    EXPECT_TRUE(a.setValueProxy(&b));
    EXPECT_TRUE(b.setValueProxy(&c));
    EXPECT_FALSE(c.setValueProxy(&a)); // a -> b -> c -> a would never end
    EXPECT_FALSE(a.setValueProxy(&a));
    EXPECT_EQ(c.valueProxy(), nullptr);
    EXPECT_EQ(a.valueById(7), nullptr); // answered, not recursed forever
    EXPECT_TRUE(c.setValueProxy(nullptr));
}

namespace {
// Holds its render open until told, noting its channel count on the way in and out.
class HeldRender : public ZeAudioProcess
{
public:
    HeldRender() : ZeAudioProcess(nullptr, nullptr) { setBusType(ZeBusStereo); }
    ~HeldRender() override { prepareDestroy(); }
    std::atomic<bool> inside{false}, letGo{false};
    std::atomic<int> atStart{-1}, atEnd{-1};
    std::atomic<bool> done{false};

protected:
    bool render(bool) override
    {
        atStart = channelCount();
        inside = true;
        while (!letGo.load())
            std::this_thread::yield();
        atEnd = channelCount();
        return true;
    }
};
HeldRender *g_held = nullptr;
} // namespace

TEST_F(AudioProcess, ANewLayoutWaitsForTheRunningCycle)
{
    auto *p = new HeldRender;
    g_held = p;
    fake.sys->tick();
    std::thread audio([p] {
        p->process();
        p->done = true;
    });
    while (!p->inside.load())
        std::this_thread::yield();
    // The lock's wait steps let the cycle finish; a change made without
    // the lock would land while the cycle still reads the buffer.
    setSleepHook([](int) {
        g_held->letGo = true;
        while (!g_held->done.load())
            std::this_thread::yield();
    });
    p->setBusType(ZeBus51);
    setSleepHook(nullptr);
    p->letGo = true;
    audio.join();
    EXPECT_EQ(p->atStart.load(), 2);
    EXPECT_EQ(p->atEnd.load(), 2);
    EXPECT_EQ(p->channelCount(), 6);
    p->release();
}

namespace {
// Outside the process it holds, so that a test can open it whatever became
// of the process.
struct RenderGate
{
    std::atomic<bool> inside{false};
    std::atomic<bool> open{false};
};

// Takes its first output channel, waits at the gate, then writes through
// what it took.
class GatedRender : public ZeAudioProcess
{
public:
    explicit GatedRender(RenderGate *gate) : ZeAudioProcess(nullptr, nullptr), m_gate(gate)
    {
        setBusType(ZeBusStereo);
    }
    ~GatedRender() override { prepareDestroy(); }

protected:
    bool render(bool) override
    {
        float *first = channelData(0);
        const int frames = outputBuffer()->frameCount();
        m_gate->inside = true;
        // A render reads the block size as it goes, also while it is told.
        while (!m_gate->open.load()) {
            m_seenSize.store(blockSize(), std::memory_order_relaxed);
            std::this_thread::yield();
        }
        if (first)
            std::fill_n(first, std::min(frames, blockSize()), 0.25f);
        return true;
    }

private:
    RenderGate *m_gate;
    std::atomic<int> m_seenSize{0};
};
} // namespace

// A cycle held past the lock's bound (a loaded machine, a debugger) inside
// an insert or a source, while the window deletes the insert, gives it a
// layout of more channels, or lets go of the host or of the held source: the
// change waits out the bound and goes ahead, and what the cycle still runs
// or writes is freed only after it has ended. The sanitizer build reports
// any use of it freed.
TEST_F(AudioProcess, ACycleHeldPastTheLockUsesNothingFreed)
{
    enum Change { RemoveInsert, NewLayout, ReleaseHost, ReleaseSource };
    const struct
    {
        Change change;
        const char *name;
    } cases[] = {
        {RemoveInsert, "insert removed"},
        {NewLayout, "new layout"},
        {ReleaseHost, "host released"},
        {ReleaseSource, "source released"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RenderGate gate;
        auto *source = new ConstSource(1.0f);
        auto *host = new ZeAudioProcess(nullptr, nullptr);
        auto *held = new GatedRender(&gate);
        if (c.change == ReleaseSource) {
            host->addSource(held);
        } else {
            host->addSource(source);
            host->setInsert(held, 0);
        }
        const QPointer<ZeAudioProcess> kept(held);
        const QPointer<ZeAudioProcess> keptHost(host);
        ZeAudioProcess *const changed = c.change == NewLayout ? held : host;

        nextCycle();
        std::thread audio([host] { host->process(); });
        while (!gate.inside.load())
            std::this_thread::yield();
        switch (c.change) {
        case RemoveInsert:
            host->removeInsert(held, true);
            break;
        case NewLayout:
            held->setBusType(ZeBus51);
            break;
        case ReleaseHost:
            // The host goes, and with it the insert the cycle is held in.
            EXPECT_EQ(host->release(), nullptr);
            break;
        case ReleaseSource:
            EXPECT_EQ(held->release(), nullptr);
            break;
        }
        EXPECT_FALSE(kept.isNull());
        EXPECT_FALSE(keptHost.isNull());
        // A change retires what it took out; a release keeps the process.
        const bool retires = c.change == RemoveInsert || c.change == NewLayout;
        if (retires) {
            EXPECT_EQ(changed->retiredCount(), 1);
        }
        gate.open = true;
        audio.join();
        // The window's event loop sees that the cycle has ended.
        if (retires) {
            EXPECT_TRUE(QTest::qWaitFor([changed] { return changed->retiredCount() == 0; }, 10000));
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&kept] { return kept.isNull(); }, 10000));
        }
        EXPECT_EQ(kept.isNull(), c.change != NewLayout);
        EXPECT_EQ(keptHost.isNull(), c.change == ReleaseHost);

        if (c.change != ReleaseHost) {
            nextCycle();
            if (c.change == ReleaseSource) {
                EXPECT_EQ(host->sourceCount(0), 0);
                EXPECT_FALSE(host->process());
            } else {
                EXPECT_TRUE(host->process());
            }
        }
        if (c.change == RemoveInsert) {
            EXPECT_FLOAT_EQ(host->channelData(0)[0], 1.0f);
        }
        if (c.change == NewLayout) {
            EXPECT_EQ(held->channelCount(), 6);
            EXPECT_FLOAT_EQ(held->channelData(0)[0], 0.25f);
        }
        if (c.change != ReleaseHost)
            host->release();
        source->release();
    }
}

// A cycle held inside the first of four inserts while the window takes them
// all out: the first lock that meets the held step waits out its bound, and
// every other lock while that step runs, of the host or of any insert,
// gives up at once. The inserts go only after the step has ended.
TEST_F(AudioProcess, TheWindowWaitsOnceForAHeldStep)
{
    RenderGate gate;
    auto *source = new ConstSource(1.0f);
    auto *host = new ZeAudioProcess(nullptr, nullptr);
    host->addSource(source);
    auto *held = new GatedRender(&gate);
    host->setInsert(held, 0);
    QList<QPointer<ZeAudioProcess>> inserts{held};
    for (int slot = 1; slot < 4; ++slot) {
        auto *insert = new GainInsert(2.0f);
        host->setInsert(insert, slot);
        inserts.append(insert);
    }

    nextCycle();
    std::thread audio([host] { host->process(); });
    while (!gate.inside.load())
        std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    host->removeAllInserts(true);
    const auto removal = std::chrono::steady_clock::now() - t0;
    std::printf("the removal took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(removal).count()));
    EXPECT_GE(removal, std::chrono::milliseconds(ZeAudioProcess::lockWaitMs - 10));
    EXPECT_LT(removal, std::chrono::milliseconds(1000));
    EXPECT_TRUE(host->inserts().isEmpty());

    // Later locks while the step still runs sleep not once.
    g_lockSleeps = 0;
    setSleepHook(countedSleep);
    host->lock();
    host->unlock();
    host->setBusType(ZeBus51);
    setSleepHook(nullptr);
    EXPECT_EQ(g_lockSleeps.load(), 0);
    for (const QPointer<ZeAudioProcess> &insert : inserts)
        EXPECT_FALSE(insert.isNull());

    gate.open = true;
    audio.join();
    EXPECT_TRUE(QTest::qWaitFor(
        [&inserts] {
            return std::all_of(inserts.begin(), inserts.end(),
                               [](const QPointer<ZeAudioProcess> &p) { return p.isNull(); });
        },
        10000));
    EXPECT_TRUE(QTest::qWaitFor([host] { return host->retiredCount() == 0; }, 10000));

    // The step has ended: a lock meets no late one and waits as before.
    nextCycle();
    EXPECT_TRUE(host->process());
    EXPECT_EQ(host->channelCount(), 6);
    EXPECT_FLOAT_EQ(host->channelData(0)[0], 1.0f);
    host->release();
    source->release();
}

namespace {
// Runs a test step as its destructor begins: where a cycle that the audio
// thread starts after the last release's look would come in.
class OnDestroy : public ZeAudioProcess
{
public:
    explicit OnDestroy(std::function<void()> step) : ZeAudioProcess(nullptr, nullptr), m_step(std::move(step)) {}
    ~OnDestroy() override
    {
        m_step();
        prepareDestroy();
    }

private:
    std::function<void()> m_step;
};

// Copies a first channel through a pointer taken before the gate: its
// source's, or that of the process `tapped` names (as a meter of each input
// after a mix would read it).
class GatedCopy : public ZeAudioProcess
{
public:
    GatedCopy(RenderGate *gate, ZeAudioProcess *source, std::function<ZeAudioProcess *()> tapped = nullptr)
        : ZeAudioProcess(nullptr, nullptr), m_gate(gate), m_tapped(std::move(tapped))
    {
        addSource(source);
    }
    ~GatedCopy() override { prepareDestroy(); }
    float copied = 0.0f;

protected:
    bool render(bool pulled) override
    {
        const ZeAudioProcess *source = m_tapped ? m_tapped() : sources(0).value(0);
        const float *in = source ? source->channelData(0) : nullptr;
        const int frames = source ? source->outputBuffer()->frameCount() : 0;
        m_gate->inside = true;
        while (!m_gate->open.load())
            std::this_thread::yield();
        float sum = 0.0f;
        for (int i = 0; in && i < frames; ++i)
            sum += in[i];
        copied = sum;
        return pulled;
    }

private:
    RenderGate *m_gate;
    std::function<ZeAudioProcess *()> m_tapped;
};
} // namespace

// The last release of a process takes it out of the graph before anything
// else: a cycle that starts in it after the release has looked (here, as
// its destructor begins) backs out at the lock instead of running on in a
// process being freed.
TEST_F(AudioProcess, ACycleStartingWhileTheLastReleaseRunsBacksOut)
{
    RenderGate gate;
    auto *held = new GatedRender(&gate);
    std::atomic<bool> cycleDone{false};
    std::thread audio;
    ZeAudioProcess *host = nullptr;
    host = new OnDestroy([&] {
        nextCycle();
        audio = std::thread([host, &cycleDone] {
            host->process();
            cycleDone = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gate.inside.load() && !cycleDone.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    });
    host->addSource(held);
    EXPECT_EQ(host->release(), nullptr);
    EXPECT_FALSE(gate.inside.load());
    gate.open = true;
    if (audio.joinable())
        audio.join();
    EXPECT_TRUE(cycleDone.load());
    held->release();
}

// A consumer copies a source's frames after the source's cycle, within the
// same driver step: a new layout of the source meanwhile keeps the old
// channels until that step has ended.
TEST_F(AudioProcess, ANewLayoutKeepsTheChannelsAConsumerStillCopies)
{
    RenderGate gate;
    auto *source = new ConstSource(0.5f);
    auto *consumer = new GatedCopy(&gate, source);
    nextCycle();
    std::thread audio([consumer] { consumer->process(); });
    while (!gate.inside.load())
        std::this_thread::yield();
    g_lockSleeps = 0;
    setSleepHook(countedSleep);
    source->setBusType(ZeBus51); // its own cycle has ended: no wait
    setSleepHook(nullptr);
    EXPECT_EQ(g_lockSleeps.load(), 0);
    EXPECT_EQ(source->channelCount(), 6);
    EXPECT_EQ(source->retiredCount(), 1);
    gate.open = true;
    audio.join();
    EXPECT_FLOAT_EQ(consumer->copied, 0.5f * float(source->outputBuffer()->frameCount()));
    EXPECT_TRUE(QTest::qWaitFor([source] { return source->retiredCount() == 0; }, 10000));
    consumer->release();
    source->release();
}

namespace {
RenderGate *g_sizeGate = nullptr;
} // namespace

// A new block size (an output that opened at another one, told while its
// first cycles already run) while a cycle writes into the channels it took:
// the change waits for that cycle, whose lock steps let it end, and does not
// free the channels under it. The sanitizer build reports a write into
// freed ones.
TEST_F(AudioProcess, ABlockSizeChangeWaitsForTheCycleWritingTheChannels)
{
    RenderGate gate;
    g_sizeGate = &gate;
    auto *p = new GatedRender(&gate);
    nextCycle();
    std::thread audio([p] { p->process(); });
    while (!gate.inside.load())
        std::this_thread::yield();
    g_lockSleeps = 0;
    setSleepHook([](int) {
        g_lockSleeps.fetch_add(1);
        g_sizeGate->open = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    fake.sys->setBlockSize(512);
    setSleepHook(nullptr);
    gate.open = true;
    audio.join();
    EXPECT_GT(g_lockSleeps.load(), 0) << "the change did not wait for the cycle";
    EXPECT_EQ(p->outputBuffer()->frameCount(), 512);
    EXPECT_EQ(p->channelCount(), 2);
    p->release();
}

// An output that opens tells every process the block size again, also
// where it stays the same (no lock is taken then), while the first cycles
// already run and read it. The thread sanitizer reports a plain field.
TEST_F(AudioProcess, ABlockSizeToldAgainWhileACycleReadsIt)
{
    RenderGate gate;
    auto *p = new GatedRender(&gate);
    nextCycle();
    std::thread audio([p] { p->process(); });
    while (!gate.inside.load())
        std::this_thread::yield();
    const int size = p->blockSize();
    p->blockSizeChanged();
    // The cycle reads it a while after the change, with nothing between.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open = true;
    audio.join();
    EXPECT_EQ(p->blockSize(), size);
    p->release();
}

// A source taken away while a held step still reads it goes only once that
// step has ended: its last release while a consumer copies its block (the
// consumer's wait gives up, the source's own lock has nothing to wait for),
// and its removal from a consumer that owns it, with the cycle held in the
// source itself or in a meter after the owner that reads the source's
// block. The sanitizer build reports any use of it freed.
TEST_F(AudioProcess, ASourceTakenAwayOutlivesTheStepThatStillReadsIt)
{
    enum Change { LastRelease, OwnerRemovesTheHeldSource, OwnerRemovesAReadSource };
    const struct
    {
        Change change;
        const char *name;
    } cases[] = {
        {LastRelease, "last release while a consumer reads it"},
        {OwnerRemovesTheHeldSource, "removed by its owner while held in it"},
        {OwnerRemovesAReadSource, "removed by its owner while a meter reads it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RenderGate gate;
        ZeAudioProcess *source = nullptr;
        ZeAudioProcess *owner = nullptr;
        GatedCopy *reader = nullptr;
        ZeAudioProcess *top = nullptr;
        if (c.change == LastRelease) {
            source = new ConstSource(0.5f);
            reader = new GatedCopy(&gate, source);
            top = reader;
        } else {
            source = c.change == OwnerRemovesTheHeldSource ? static_cast<ZeAudioProcess *>(new GatedRender(&gate))
                                                           : new ConstSource(0.5f);
            owner = new ZeAudioProcess(nullptr, nullptr);
            owner->setOwnsSources(true);
            owner->addSource(source);
            top = owner;
            if (c.change == OwnerRemovesAReadSource) {
                reader = new GatedCopy(&gate, owner, [owner] { return owner->sources(0).value(0); });
                top = reader;
            }
        }
        const QPointer<ZeAudioProcess> kept(source);
        ZeAudioProcess *reported = source;
        if (owner)
            QObject::connect(owner, &ZeAudioProcess::sourceRemovedSignal,
                             [&reported](ZeAudioProcess *, ZeAudioProcess *s) { reported = s; });

        nextCycle();
        std::thread audio([top] { top->process(); });
        while (!gate.inside.load())
            std::this_thread::yield();
        if (c.change == LastRelease) {
            EXPECT_EQ(source->release(), nullptr);
            EXPECT_EQ(reader->sourceCount(), 0);
        } else {
            owner->removeSource(source);
            EXPECT_EQ(owner->sourceCount(), 0);
            EXPECT_EQ(reported, nullptr); // the owner's to delete
        }
        EXPECT_FALSE(kept.isNull()) << "gone while the step still runs in it";
        gate.open = true;
        audio.join();
        if (reader) {
            EXPECT_FLOAT_EQ(reader->copied, 0.5f * float(fake.sys->blockSize()));
        }
        // The window's event loop sees that the step has ended.
        EXPECT_TRUE(QTest::qWaitFor([&kept] { return kept.isNull(); }, 10000));
        if (reader)
            reader->release();
        if (owner)
            owner->release();
    }
}

TEST(ChannelCountWalk, ADeepChainIsWalkedAndTakenApartOnASmallStack)
{
    // No audio system: nothing else would ask the processes to let go of
    // each other, and the chain is taken apart by hand.
    ASSERT_EQ(ZeAudioSys::instance(), nullptr);
    const bool ran = runOnSmallStack([] {
        const int n = 20000;
        std::vector<ZeAudioProcess *> chain;
        for (int i = 0; i < n; ++i)
            chain.push_back(new ZeAudioProcess(nullptr, nullptr));
        auto *tail = new ZeAudioProcess(nullptr, nullptr);
        chain.front()->setBusType(ZeBus71);
        // Linked from the far end back: each link has one step to walk, and
        // only the first process after the head takes its eight channels.
        for (int i = n - 1; i > 0; --i)
            chain[size_t(i)]->addSource(chain[size_t(i - 1)], false, 0);
        EXPECT_EQ(chain[1]->channelCount(), 8);
        EXPECT_EQ(chain[2]->channelCount(), 0);
        // One more link below the end walks the whole chain up to date.
        tail->addSource(chain.back(), false, 0);
        EXPECT_EQ(tail->channelCount(), 8);
        EXPECT_EQ(chain[size_t(n / 2)]->channelCount(), 8);
        for (ZeAudioProcess *p : chain)
            p->removeAllSources(-1);

        // Linked again head first inside a batch, the way a load does it.
        chain.front()->setBusType(ZeBus16);
        {
            ZeAudioProcess::ChannelCountBatch batch;
            for (int i = 1; i < n; ++i)
                chain[size_t(i)]->addSource(chain[size_t(i - 1)], false, 0);
        }
        EXPECT_EQ(chain.back()->channelCount(), 16);
        tail->updateChannelCount();
        EXPECT_EQ(tail->channelCount(), 16);

        tail->release();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->removeAllSources(-1);
            (*it)->release();
        }
    });
    EXPECT_TRUE(ran);
}
