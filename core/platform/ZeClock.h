#pragma once

#include <cstdint>

// Monotonic clock of the whole program (steady_clock). Safe on the audio
// thread: no allocation, no lock.
int64_t nanoseconds();
int64_t milliseconds();

// Sleeps the calling thread. Tests may install a hook that replaces the
// real sleep (pass nullptr to restore it), so long bounded waits run fast.
using ZeSleepHook = void (*)(int ms);
void sleepMs(int ms);
void setSleepHook(ZeSleepHook hook);
