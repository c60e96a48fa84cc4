#include "core/ZeObjectTimer.h"

#include <algorithm>
#include <mutex>

namespace {

// Running timers in the order they were started. Ticks are delivered by the
// starting thread's event loop; the lock only keeps the list itself sound
// and is never held while a tick is delivered.
std::mutex &runningLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<ZeObjectCoreTimer *> &runningTimers()
{
    static std::vector<ZeObjectCoreTimer *> list;
    return list;
}

void removeRunning(ZeObjectCoreTimer *timer)
{
    auto &list = runningTimers();
    list.erase(std::remove(list.begin(), list.end(), timer), list.end());
}

} // namespace

ZeObjectCoreTimer::ZeObjectCoreTimer(int index, IZeObjectTimerClient *client, bool repeat)
    : m_index(index), m_client(client), m_repeat(repeat)
{
}

ZeObjectCoreTimer::~ZeObjectCoreTimer()
{
    stop();
}

ZeTimerId ZeObjectCoreTimer::systemTimerId() const
{
    std::lock_guard<std::mutex> lock(runningLock());
    return m_systemId;
}

bool ZeObjectCoreTimer::start(int milliseconds)
{
    if (isRunning())
        return false;
    // The service never delivers from inside the start, so registering
    // after it cannot miss a tick.
    const ZeTimerId id = systemStartTimer(milliseconds, objectTimerProc);
    if (id == 0)
        return false;
    std::lock_guard<std::mutex> lock(runningLock());
    m_systemId = id;
    runningTimers().push_back(this);
    return true;
}

void ZeObjectCoreTimer::stop()
{
    ZeTimerId id;
    {
        std::lock_guard<std::mutex> lock(runningLock());
        id = m_systemId;
        if (id == 0)
            return;
        m_systemId = 0;
        removeRunning(this);
    }
    systemStopTimer(id);
}

void objectTimerProc(ZeTimerId id)
{
    if (id == 0)
        return;
    IZeObjectTimerClient *client = nullptr;
    int index = 0;
    bool oneShot = false;
    {
        // Only the one record with this id: after the delivery the handler
        // may have destroyed any timer owner, this one included.
        std::lock_guard<std::mutex> lock(runningLock());
        const auto &list = runningTimers();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [id](const ZeObjectCoreTimer *t) { return t->m_systemId == id; });
        if (it == list.end())
            return;
        ZeObjectCoreTimer *timer = *it;
        client = timer->m_client;
        index = timer->m_index;
        if (!timer->m_repeat) {
            oneShot = true;
            timer->m_systemId = 0;
            removeRunning(timer);
        }
    }
    if (oneShot)
        systemStopTimer(id);
    if (client)
        client->timerFired(index);
}

int runningObjectTimerCount()
{
    std::lock_guard<std::mutex> lock(runningLock());
    return int(runningTimers().size());
}

ZeObjectTimer::ZeObjectTimer(ZeObject *owner) : ZeObject(QStringLiteral("ZeObjectTimer"), owner) {}

ZeObjectTimer::ZeObjectTimer(const QString &typeName, ZeObject *owner) : ZeObject(typeName, owner) {}

ZeObjectTimer::~ZeObjectTimer()
{
    for (ZeObjectCoreTimer *timer : m_timers)
        delete timer; // stops it first
    m_timers.clear();
}

int ZeObjectTimer::startObjectTimer(int milliseconds, bool repeat)
{
    const int index = int(m_timers.size());
    auto *timer = new ZeObjectCoreTimer(index, this, repeat);
    m_timers.push_back(timer);
    timer->start(milliseconds);
    return index;
}

void ZeObjectTimer::killObjectTimer(int timerIndex)
{
    for (ZeObjectCoreTimer *timer : m_timers) {
        if (timer->index() == timerIndex)
            timer->stop();
    }
}

bool ZeObjectTimer::resumeObjectTimer(int timerIndex, int milliseconds)
{
    for (ZeObjectCoreTimer *timer : m_timers) {
        if (timer->index() == timerIndex)
            return timer->start(milliseconds);
    }
    return false;
}

bool ZeObjectTimer::isObjectTimerRunning(int timerIndex) const
{
    for (const ZeObjectCoreTimer *timer : m_timers) {
        if (timer->index() == timerIndex && timer->isRunning())
            return true;
    }
    return false;
}
