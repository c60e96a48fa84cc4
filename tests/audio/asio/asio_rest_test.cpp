// The rest of an output whose silence stays: the silent driver makes no
// switch while its host says it rests, takes up its switches at the first
// wake, and the block after the wake is the one a driver that never rested
// gives; a wake is never lost, however it falls against the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/host/ZeAsioHost.h"
#include "audio/asio/host/ZeAsioRest.h"
#include "audio/support/ZeTestHost.h"
#include "core/platform/ZeClock.h"

namespace {

// Waits (bounded) for a condition another thread makes true.
template <typename F>
bool waitFor(F done, int ms)
{
    const int64_t until = milliseconds() + ms;
    while (!done()) {
        if (milliseconds() > until)
            return false;
        sleepMs(1);
    }
    return true;
}

// A source that plays a known ramp from the switch that first sees it
// started: frame i of the sound is (i % 1000) + 1, never 0.
struct StartedRamp {
    std::atomic<bool> started{false};
    int64_t frames = 0;                    // the callback thread's
    std::vector<std::vector<int32_t>> blocks; // the first blocks after the start
    std::mutex lock;

    void fill(ZeTestHost &host, int half)
    {
        const int n = host.bufferSize();
        const bool on = started.load();
        std::vector<int32_t> block(static_cast<size_t>(n), 0);
        for (int i = 0; on && i < n; ++i)
            block[static_cast<size_t>(i)] = static_cast<int32_t>((frames + i) % 1000 + 1);
        if (on)
            frames += n;
        for (int c = 0; c < 2; ++c) {
            auto *out = static_cast<int32_t *>(host.buffer(false, c, half));
            for (int i = 0; out && i < n; ++i)
                out[i] = block[static_cast<size_t>(i)];
        }
        std::lock_guard<std::mutex> hold(lock);
        if (on && blocks.size() < 4)
            blocks.push_back(block);
    }
    std::vector<std::vector<int32_t>> taken()
    {
        std::lock_guard<std::mutex> hold(lock);
        return blocks;
    }
};

class OutputRest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ZeAsioDriverEntry entry{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""};
        ZeAsioDriverList::injectTable({entry});
        list = std::make_unique<ZeAsioDriverList>();
        ASSERT_TRUE(list->loadDriver(entry.name));
        ASSERT_EQ(host.open(), kAsioOk);
    }
    void TearDown() override
    {
        host.close();
        list.reset();
        ZeAsioDriverList::clearInjectedTable();
    }
    ZeSilentDriver *driver() { return dynamic_cast<ZeSilentDriver *>(zeAsioCurrentDriver()); }

    std::unique_ptr<ZeAsioDriverList> list;
    ZeTestHost host;
};

// What a source that starts gives in its first blocks, with the driver
// resting before the start or running all along.
std::vector<std::vector<int32_t>> firstBlocksAfterAStart(ZeTestHost &host, ZeSilentDriver *driver, bool rests,
                                                         int *switchesWhileResting, int64_t *wakeToSwitchMs)
{
    StartedRamp ramp;
    host.fill = [&](int half) { ramp.fill(host, half); };
    if (rests)
        host.rests = [&] { return !ramp.started.load(); };
    EXPECT_EQ(host.start(), kAsioOk);
    if (rests) {
        EXPECT_TRUE(waitFor([&] { return driver->isResting(); }, 5000)) << "the driver never rested";
        const int before = host.switches.load();
        // Longer than many periods of the driver (10.7 ms): a driver that
        // went on switching shows it.
        sleepMs(300);
        *switchesWhileResting = host.switches.load() - before;
        EXPECT_TRUE(driver->isResting());
    } else {
        EXPECT_TRUE(waitFor([&] { return host.switches.load() > 5; }, 5000));
    }
    const int before = host.switches.load();
    const int64_t woken = milliseconds();
    ramp.started.store(true);
    ZeAsioRest::wake();
    EXPECT_TRUE(waitFor([&] { return host.switches.load() > before; }, 5000));
    *wakeToSwitchMs = milliseconds() - woken;
    EXPECT_TRUE(waitFor([&] { return ramp.taken().size() >= 4; }, 5000));
    ASIOStop();
    host.fill = nullptr;
    host.rests = nullptr;
    return ramp.taken();
}

TEST_F(OutputRest, TheSilentDriverMakesNoSwitchWhileItRestsAndTheStartAfterAWakeIsAsWithoutTheRest)
{
    ZeSilentDriver *d = driver();
    ASSERT_NE(d, nullptr);
    int resting = -1, ignored = 0;
    int64_t wakeToSwitch = 0, ignoredMs = 0;
    const auto reference = firstBlocksAfterAStart(host, d, false, &ignored, &ignoredMs);
    host.clearRecord();
    const auto afterRest = firstBlocksAfterAStart(host, d, true, &resting, &wakeToSwitch);

    EXPECT_EQ(resting, 0) << "switches while the output rested";
    EXPECT_GE(d->rests(), 1);
    // The switch after the wake comes at once, not a period or more later
    // (bounded loosely: a loaded machine delays the thread's start).
    EXPECT_LT(wakeToSwitch, 1000);
    ASSERT_EQ(reference.size(), 4u);
    ASSERT_EQ(afterRest.size(), 4u);
    // Block by block the same sound: nothing of the start lost, no
    // silent block in between.
    for (size_t b = 0; b < 4; ++b)
        EXPECT_EQ(afterRest[b], reference[b]) << "block " << b << " after the start";
    EXPECT_EQ(afterRest[0][0], 1);
    EXPECT_EQ(host.badHalves.load(), 0);
    EXPECT_EQ(host.overlaps.load(), 0);
    // The sample positions go on without a gap over the rest.
    const std::vector<int64_t> positions = host.positions();
    for (size_t k = 1; k < positions.size(); ++k)
        ASSERT_EQ(positions[k] - positions[k - 1], host.bufferSize()) << "at switch " << k;
}

// A wake that comes after the switch said it rests, before the driver
// waits, wakes it all the same: each rest here is met by a wake from
// another thread made and ended inside the answer itself.
TEST_F(OutputRest, AWakeBetweenTheAnswerAndTheWaitIsNotLost)
{
    constexpr int kRests = 50;
    std::atomic<int> answered{0};
    host.rests = [&] {
        if (answered.fetch_add(1) >= kRests)
            return false;
        std::thread waker([] { ZeAsioRest::wake(); });
        waker.join();
        return true;
    };
    ASSERT_EQ(host.start(), kAsioOk);
    EXPECT_TRUE(waitFor([&] { return host.switches.load() > kRests + 2; }, 10000))
        << "the driver slept through a wake after " << host.switches.load() << " switches";
    ASIOStop();
    host.rests = nullptr;
}

// The bare counter: a waiter that rests on each count it sees, and a waker
// that wakes once and waits until the waiter has seen that wake, over and
// over, now once the waiter rests, now while it is on its way to the rest.
// A lost wake leaves the waiter asleep on a count that is no longer the last.
TEST(OutputRestCounter, EveryWakeReachesTheWaiterWhateverTheOrder)
{
    constexpr int kWakes = 5000;
    std::atomic<bool> run{true};
    const uint64_t first = ZeAsioRest::wakes();
    std::atomic<uint64_t> lastSeen{first};
    std::thread waiter([&] {
        for (;;) {
            const uint64_t seen = ZeAsioRest::wakes();
            lastSeen.store(seen);
            if (seen - first >= static_cast<uint64_t>(kWakes))
                return;
            if (ZeAsioRest::wait(seen, run) != ZeAsioRest::Ended::Woken)
                return;
        }
    });
    // Spins (yielding) until done or about two seconds went by.
    const auto spinUntil = [](auto done) {
        const int64_t until = milliseconds() + 2000;
        while (!done()) {
            if (milliseconds() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    int lost = -1;
    int restedFirst = 0;
    for (int i = 0; i < kWakes && lost < 0; ++i) {
        if (i % 2 == 0 && spinUntil([] { return ZeAsioRest::resting(); }))
            ++restedFirst;
        ZeAsioRest::wake();
        if (!spinUntil([&] { return lastSeen.load() - first >= static_cast<uint64_t>(i + 1); }))
            lost = i;
    }
    run.store(false);
    ZeAsioRest::stir();
    waiter.join();
    EXPECT_EQ(lost, -1) << "the waiter slept through wake " << lost << " of " << kWakes;
    EXPECT_GT(restedFirst, 0);
    EXPECT_FALSE(ZeAsioRest::resting());
}

} // namespace
