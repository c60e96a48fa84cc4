#pragma once

// The rest of an output whose sound is silence for certain. After a buffer
// switch the host may tell the driver that what it rendered stays the same
// silence until something changes (kAsioOutputRests); a driver that can
// then stops switching and waits here, taking no cycles and no timed
// wake-ups, until anything the output depends on changes and wakes it. The
// first switch after the wake renders what the one after the last would
// have.
//
// Waking is counted: the driver reads the count before the switch that let
// it rest and waits only while the count is still that one, so a change
// made while that switch ran is never missed. A waiter counts itself
// before it looks at the count, a wake counts before it looks for waiters:
// one of the two always sees the other. The signal is an event counter
// (no lock, no allocation), process-wide and never freed, so any thread
// may wake at any time, also while drivers come and go. One driver rests
// at a time (the host has one).
#include <atomic>
#include <cstdint>

namespace ZeAsioRest {

// Any thread, lock-free: the wakes so far.
uint64_t wakes();
// Any thread but the driver's: something the output depends on changed; a
// resting driver takes up its switches again. Lock-free; a system call
// only while a driver rests.
void wake();
// Any thread: lets a waiting driver look at what it waits on again (its
// run flag went down), without counting a wake.
void stir();

// Driver thread: waits while no wake came since `seen` and `run` holds.
// `other` (a descriptor, or -1) ends the wait too when it becomes
// readable; the caller reads it. Answers what ended it.
enum class Ended { Woken, Stopped, Other, Unavailable };
Ended wait(uint64_t seen, const std::atomic<bool> &run, int other = -1);

// Whether a driver rests now, and the wake count it rests on (the GUI's
// side: what follows the sound may sleep while the output rests, until
// the next wake).
bool resting();
uint64_t restingOn();

} // namespace ZeAsioRest
