#pragma once

#include <vector>

#include "core/ZeObject.h"
#include "core/platform/ZeTimerService.h"

// Receives the ticks of object timers.
class IZeObjectTimerClient
{
public:
    virtual ~IZeObjectTimerClient() = default;
    virtual void timerFired(int timerIndex) = 0;
};

// One timer of an object. While it runs it is on the process-wide list of
// running timers, under the id of its system timer.
class ZeObjectCoreTimer
{
public:
    ZeObjectCoreTimer(int index, IZeObjectTimerClient *client, bool repeat);
    virtual ~ZeObjectCoreTimer();
    ZeObjectCoreTimer(const ZeObjectCoreTimer &) = delete;
    ZeObjectCoreTimer &operator=(const ZeObjectCoreTimer &) = delete;

    // Starts the system timer; false (id stays 0) when it could not start.
    bool start(int milliseconds);
    // Stops a running timer; a stopped one is left alone.
    void stop();

    int index() const { return m_index; }
    IZeObjectTimerClient *client() const { return m_client; }
    ZeTimerId systemTimerId() const;
    bool isRunning() const { return systemTimerId() != 0; }
    bool repeats() const { return m_repeat; }

private:
    friend void objectTimerProc(ZeTimerId id);
    const int m_index;
    IZeObjectTimerClient *const m_client;
    ZeTimerId m_systemId = 0; // guarded by the running list's lock
    const bool m_repeat;
};

// The one system timer procedure of all object timers: delivers the tick of
// the running timer with this id (a one-shot timer is stopped first) and
// does nothing for an id that no running timer has.
void objectTimerProc(ZeTimerId id);

// Number of object timers running in the process.
int runningObjectTimerCount();

// An object with timers that need no window: each start returns an index,
// and objectTimerEvent receives the ticks under that index on the thread
// that started the timer. Indexes are never reused within an object; no
// tick of a destroyed object is delivered.
class ZeObjectTimer : public ZeObject, public IZeObjectTimerClient
{
public:
    explicit ZeObjectTimer(ZeObject *owner = nullptr);
    ZeObjectTimer(const QString &typeName, ZeObject *owner);
    ~ZeObjectTimer() override;

    // Starts a timer (repeating or one-shot) and returns its index; a start
    // that fails uses up its index too and never fires.
    int startObjectTimer(int milliseconds, bool repeat);
    // Stops the timer with this index; unknown or stopped indexes are ignored.
    void killObjectTimer(int timerIndex);
    // Starts a stopped timer again under its index; false when the index is
    // unknown, the timer runs or it cannot start.
    bool resumeObjectTimer(int timerIndex, int milliseconds);
    bool isObjectTimerRunning(int timerIndex) const;
    int objectTimerCount() const { return int(m_timers.size()); }

    virtual void objectTimerEvent(int timerIndex) { (void)timerIndex; }
    void timerFired(int timerIndex) override { objectTimerEvent(timerIndex); }

private:
    std::vector<ZeObjectCoreTimer *> m_timers; // owned, in order of creation
};
