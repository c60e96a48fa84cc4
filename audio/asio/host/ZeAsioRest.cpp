#include "audio/asio/host/ZeAsioRest.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Rest {
    std::atomic<uint64_t> wakes{0};
    // Drivers inside wait(): a wake takes the lock only when there are any.
    std::atomic<int> waiters{0};
    std::atomic<int> resting{0};
    std::atomic<uint64_t> restingOn{0};
    std::mutex lock;
    std::condition_variable changed;
};

// Made at the first use and kept to the end: a wake from any thread finds it.
Rest &rest()
{
    static Rest *r = new Rest;
    return *r;
}

} // namespace

namespace ZeAsioRest {

uint64_t wakes()
{
    return rest().wakes.load();
}

void wake()
{
    Rest &r = rest();
    // Counted before the waiters are looked at; a waiter counts itself
    // before it looks at the wakes: one of the two sees the other.
    r.wakes.fetch_add(1);
    if (r.waiters.load() > 0)
        stir();
}

void stir()
{
    Rest &r = rest();
    { std::lock_guard<std::mutex> hold(r.lock); }
    r.changed.notify_all();
}

bool wait(uint64_t seen, const std::atomic<bool> &run, int timeoutMs)
{
    Rest &r = rest();
    std::unique_lock<std::mutex> hold(r.lock);
    r.waiters.fetch_add(1);
    const auto resumes = [&] { return r.wakes.load() != seen || !run.load(); };
    if (timeoutMs < 0)
        r.changed.wait(hold, resumes);
    else
        r.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), resumes);
    r.waiters.fetch_sub(1);
    return r.wakes.load() != seen;
}

void enter(uint64_t seen)
{
    Rest &r = rest();
    r.restingOn.store(seen);
    r.resting.fetch_add(1);
}

void leave()
{
    rest().resting.fetch_sub(1);
}

bool resting()
{
    return rest().resting.load() > 0;
}

uint64_t restingOn()
{
    return rest().restingOn.load();
}

} // namespace ZeAsioRest
