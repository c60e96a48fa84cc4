#pragma once

// The rest of an output whose sound is silence for certain. After a buffer
// switch the host may tell the driver that what it rendered stays the same
// silence until something changes (kZeAsioOutputRests); a driver that can
// then stops switching and waits here, taking no cycles, until anything
// the output depends on changes and wakes it. The first switch after the
// wake renders what the one after the last would have.
//
// Waking is counted: the driver reads the count before the switch that let
// it rest and waits only while the count is still that one, so a change
// made while that switch ran is never missed. Process-wide and never
// freed, so any thread may wake at any time, also while drivers come and go.
#include <atomic>
#include <cstdint>

namespace ZeAsioRest {

// Any thread, lock-free: the wakes so far.
uint64_t wakes();
// Any thread: something the output depends on changed; a resting driver
// takes up its switches again. Lock-free unless a driver rests.
void wake();
// Any thread: lets the waiting drivers look at what they wait on again
// (their run flag went down), without counting a wake.
void stir();

// Driver thread: a rest on the wake count `seen` begins, and ends.
void enter(uint64_t seen);
void leave();
// Driver thread: waits while no wake came since `seen` and `run` holds, at
// most timeoutMs (negative: without a limit). Answers whether a wake came.
bool wait(uint64_t seen, const std::atomic<bool> &run, int timeoutMs = -1);

// Whether a driver rests now, and the wake count it rests on (the GUI's
// side: what follows the sound may sleep while the output rests, until
// the next wake).
bool resting();
uint64_t restingOn();

} // namespace ZeAsioRest
