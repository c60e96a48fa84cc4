// The suspend gate and the change bracket against a driver callback that is
// held on a latch on another thread.
#include <gtest/gtest.h>

#include "audio/ZeAbstractAudio.h"
#include "core/platform/ZeClock.h"
#include "audio/support/FakeAudioSystem.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

std::atomic<int> g_sleeps{0};
std::function<void(int)> g_onSleep; // runs inside the hooked sleep, GUI thread

void countingSleep(int ms)
{
    (void)ms;
    const int n = g_sleeps.fetch_add(1) + 1;
    if (g_onSleep)
        g_onSleep(n);
}

// Spins (yielding) until the condition holds, within a bound generous
// enough for a loaded machine.
bool spinUntil(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A driver callback that enters its buffer and stays there until released.
struct LatchedCallback {
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::thread thread;

    void install(FakeAudioBackend *backend)
    {
        backend->render = [this] {
            if (entered.exchange(true))
                return; // later buffers run freely
            while (!released.load())
                std::this_thread::yield();
        };
    }
    void start(FakeAudioBackend *backend)
    {
        thread = std::thread([backend] { backend->processOnce(); });
        ASSERT_TRUE(spinUntil([this] { return entered.load(); }));
    }
    void finish()
    {
        released = true;
        if (thread.joinable())
            thread.join();
    }
    ~LatchedCallback() { finish(); }
};

class SuspendGate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_sleeps = 0;
        g_onSleep = nullptr;
        setSleepHook(countingSleep);
    }
    void TearDown() override
    {
        setSleepHook(nullptr);
        g_onSleep = nullptr;
    }
};

} // namespace

TEST_F(SuspendGate, BeginWaitsForRunningBufferAndNothingRendersUntilEnd)
{
    FakeAudioSystem fake;
    FakeAudioBackend *b = fake.backend;
    ASSERT_TRUE(fake.sys->isOpen());
    LatchedCallback cb;
    cb.install(b);
    cb.start(b);
    EXPECT_EQ(b->busyCount(), 1);

    // The third sleep of the wait lets the buffer finish.
    g_onSleep = [&](int n) {
        if (n == 3) {
            cb.released = true;
            spinUntil([b] { return b->busyCount() == 0; });
        }
    };
    fake.sys->beginChange();
    EXPECT_EQ(g_sleeps.load(), 3);
    EXPECT_EQ(b->busyCount(), 0);
    cb.finish();
    EXPECT_EQ(b->renders.load(), 1);

    b->processOnce();
    fake.sys->beginChange(); // nested: no second wait, no resume at its end
    fake.sys->endChange();
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 1);
    EXPECT_TRUE(b->rendersSilence());

    fake.sys->endChange();
    EXPECT_FALSE(b->rendersSilence());
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 2);
    EXPECT_EQ(g_sleeps.load(), 3);
}

TEST_F(SuspendGate, WaitIsBoundedBySleepsAndByDriverStamps)
{
    struct Case {
        const char *name;
        double stampStep; // driver time added per sleep, ns
        int sleeps;
    };
    const Case cases[] = {
        {"stamps stand still: 201 sleeps of 20 ms", 0.0, 201},
        {"stamps advance 20 ms per sleep: past 3 s", 20e6, 151},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioSystem fake;
        FakeAudioBackend *b = fake.backend;
        b->stamp = 5e9;
        LatchedCallback cb;
        cb.install(b);
        cb.start(b);
        g_sleeps = 0;
        g_onSleep = [&](int) { b->stamp = b->stamp.load() + c.stampStep; };
        b->setSuspended(true); // the buffer never ends
        EXPECT_EQ(g_sleeps.load(), c.sleeps);
        EXPECT_EQ(b->busyCount(), 1);

        // Resuming leaves the running step counted, so nothing else renders.
        b->setSuspended(false);
        EXPECT_EQ(b->busyCount(), 1);
        b->processOnce();
        EXPECT_EQ(b->renders.load(), 1);
        EXPECT_EQ(b->busyCount(), 1);
        g_onSleep = nullptr;
        cb.finish();
        EXPECT_EQ(b->busyCount(), 0);
        b->processOnce();
        EXPECT_EQ(b->renders.load(), 2);
    }
}

TEST_F(SuspendGate, GateWithoutRunningBufferDoesNotWait)
{
    FakeAudioSystem fake;
    FakeAudioBackend *b = fake.backend;
    b->setSuspended(true);
    b->setSuspended(true);
    EXPECT_EQ(g_sleeps.load(), 0);
    EXPECT_TRUE(b->isSuspended());
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 0);
    EXPECT_EQ(b->busyCount(), 0);
    b->setSuspended(false);
    b->setSuspended(false);
    EXPECT_EQ(b->busyCount(), 0);
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 1);
}

TEST_F(SuspendGate, BracketHoldsBackendThatResumesItself)
{
    FakeAudioSystem fake([](FakeAudioBackend *b) {
        b->setDriverNames({"One", "Two"});
        b->working = QStringList{"One", "Two"};
    });
    FakeAudioBackend *b = fake.backend;
    fake.sys->beginChange();
    ASSERT_TRUE(b->reopen("Two")); // suspends and resumes itself
    EXPECT_FALSE(b->isSuspended());
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 0);
    fake.sys->endChange();
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 1);
    EXPECT_EQ(fake.sys->driverName(), "Two");
}

// The other way round: a change made while the backend has suspended
// itself (an open telling every process the new setup, which may make a
// change of its own) leaves it suspended; the backend resumes when it is
// done. A resume there let cycles render while processes were still told.
TEST_F(SuspendGate, BracketLeavesASuspendedBackendSuspended)
{
    FakeAudioSystem fake;
    FakeAudioBackend *b = fake.backend;
    b->setSuspended(true);
    fake.sys->beginChange();
    fake.sys->endChange();
    EXPECT_TRUE(b->isSuspended());
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 0);
    b->setSuspended(false);
    b->processOnce();
    EXPECT_EQ(b->renders.load(), 1);
}

TEST_F(SuspendGate, ConcurrentStepsNeverBothRender)
{
    FakeAudioSystem fake;
    FakeAudioBackend *b = fake.backend;
    LatchedCallback cb;
    cb.install(b);
    cb.start(b);
    b->processOnce(); // finds the first running: counts only
    EXPECT_EQ(b->renders.load(), 1);
    EXPECT_EQ(b->busyCount(), 1);
    cb.finish();

    // Two free-running threads: every step renders alone.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    b->render = [&] {
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    auto run = [b] {
        for (int i = 0; i < 2000; ++i)
            b->processOnce();
    };
    std::thread t1(run), t2(run);
    t1.join();
    t2.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(b->busyCount(), 0);
}

TEST_F(SuspendGate, BracketAgainstFreeRunningDriverThread)
{
    // A driver thread renders continuously while the GUI thread opens and
    // closes brackets: no buffer may be inside the device while one is open.
    FakeAudioSystem fake;
    FakeAudioBackend *b = fake.backend;
    std::atomic<bool> inBracket{false};
    std::atomic<int> violations{0};
    std::atomic<bool> stop{false};
    std::atomic<long> steps{0};
    // Each sleep of the gate's wait lasts until the driver thread has ended
    // a step, as one real sleep does when the machine is not stalled. A
    // fixed short sleep would let the bounded wait run out while a step
    // the scheduler has paused is still inside the device.
    g_onSleep = [&](int) {
        const long seen = steps.load();
        spinUntil([&] { return steps.load() > seen; });
    };
    b->render = [&] {
        if (inBracket.load())
            violations.fetch_add(1);
    };
    std::thread driver([&] {
        while (!stop.load()) {
            b->processOnce();
            steps.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        fake.sys->beginChange();
        inBracket = true;
        std::this_thread::yield();
        inBracket = false;
        fake.sys->endChange();
        const int rendered = b->renders.load();
        if (!spinUntil([&] { return b->renders.load() > rendered; })) {
            ADD_FAILURE() << "the driver thread stopped rendering";
            break;
        }
    }
    stop = true;
    driver.join();
    g_onSleep = nullptr; // no steps to wait for any more
    EXPECT_EQ(violations.load(), 0);
    EXPECT_GE(b->renders.load(), 200);
}

namespace {
// The plain backend, with its count of running steps in view.
struct PlainBackend : ZeAbstractAudio
{
    PlainBackend() : ZeAbstractAudio(nullptr) {}
    using ZeAbstractAudio::busyCount;
};
} // namespace

TEST(AbstractAudio, DefaultsOfThePlainBackend)
{
    PlainBackend a;
    const QStringList rates = a.sampleRateNames();
    ASSERT_EQ(rates.size(), 13);
    EXPECT_EQ(rates.first(), "11025");
    EXPECT_EQ(rates.at(3), "44100");
    EXPECT_EQ(rates.last(), "384000");
    EXPECT_EQ(a.sampleRateIndex(), 4); // 48000
    EXPECT_EQ(a.sampleRateAt(7), 96000.0);
    EXPECT_EQ(a.sampleRateAt(13), 0.0);
    EXPECT_EQ(a.sampleRateAt(-1), 0.0);
    EXPECT_FALSE(a.setSampleRate(12345.0));
    EXPECT_EQ(a.sampleRateIndex(), 0);
    EXPECT_EQ(a.bufferSizeText(), "1024");
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(a.currentDriverName().isEmpty());
    EXPECT_FALSE(a.setDriver(QStringLiteral("ASIO Multimedia Driver")));
    EXPECT_FALSE(a.openFallbackDriver());
    EXPECT_FALSE(a.setDriver(5));
    EXPECT_FALSE(a.setBufferSize("1024"));
    a.processOnce(); // no device: nothing to render
    EXPECT_EQ(a.busyCount(), 0);
}
