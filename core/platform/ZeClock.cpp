/*
 * Reads the steady clock and puts the calling thread to sleep, or hands the wait to an installed
 * hook.
 */
#include "core/platform/ZeClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<ZeSleepHook> g_sleepHook{nullptr};
}

int64_t nanoseconds()
{
    using namespace std::chrono;
    return duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t milliseconds()
{
    // Whole milliseconds, the rest cut off: 1999999 ns gives 1.
    return nanoseconds() / 1000000;
}

void sleepMs(int ms)
{
    // Loaded once, so the pointer tested is the one called.
    if (ZeSleepHook hook = g_sleepHook.load()) {
        hook(ms);
        return;
    }
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else
        std::this_thread::yield();
}

void setSleepHook(ZeSleepHook hook)
{
    g_sleepHook.store(hook);
}
