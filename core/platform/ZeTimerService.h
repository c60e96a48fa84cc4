#pragma once

#include <cstdint>

// Window-less timers of the calling thread. A timer started on a thread is
// delivered on that thread, between the events of its Qt event loop; the
// procedure is never called from inside a start or a stop, and never for a
// timer that has been stopped.
using ZeTimerId = uint64_t;
using ZeTimerProc = void (*)(ZeTimerId id);

class ZeTimerService
{
public:
    virtual ~ZeTimerService() = default;
    // Starts a repeating timer of the given period (below 0 counts as 0).
    // Returns its id, unique in the process, or 0 when it could not start.
    virtual ZeTimerId startTimer(int milliseconds, ZeTimerProc proc) = 0;
    // Stops a timer started through this service; unknown ids are ignored.
    // Returns whether a running timer was stopped.
    virtual bool stopTimer(ZeTimerId id) = 0;
};

// The service of the calling thread: the one installed for it, else the
// thread's own service on its Qt event loop (created on first use).
ZeTimerService *currentTimerService();

// Replaces the calling thread's service (nullptr restores the real one) and
// returns the previous replacement, or nullptr. The caller keeps ownership.
ZeTimerService *setTimerService(ZeTimerService *service);

// Shorthands for the calling thread's service.
ZeTimerId systemStartTimer(int milliseconds, ZeTimerProc proc);
bool systemStopTimer(ZeTimerId id);

// A new process-unique timer id (never 0); for services that need one.
ZeTimerId newTimerId();
