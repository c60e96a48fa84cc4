#include "core/platform/ZeTimerService.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <atomic>
#include <memory>

namespace {

// One per thread, living on that thread: Qt timers of a QObject are
// delivered by the event loop of the object's thread.
class QtTimerService final : public QObject, public ZeTimerService
{
public:
    ~QtTimerService() override
    {
        // Stop what is still running so nothing fires into a dead service.
        if (QAbstractEventDispatcher::instance(thread())) {
            for (auto it = m_byQtId.cbegin(); it != m_byQtId.cend(); ++it)
                killTimer(it.key());
        }
    }

    ZeTimerId startTimer(int milliseconds, ZeTimerProc proc) override
    {
        if (!proc || !QAbstractEventDispatcher::instance(thread()))
            return 0; // no event loop on this thread: nothing could deliver it
        const int qtId = QObject::startTimer(milliseconds < 0 ? 0 : milliseconds, Qt::PreciseTimer);
        if (qtId <= 0)
            return 0;
        const ZeTimerId id = newTimerId();
        m_byQtId.insert(qtId, Entry{id, proc});
        m_byId.insert(id, qtId);
        return id;
    }

    bool stopTimer(ZeTimerId id) override
    {
        const auto it = m_byId.find(id);
        if (it == m_byId.end())
            return false;
        const int qtId = it.value();
        m_byId.erase(it);
        m_byQtId.remove(qtId);
        killTimer(qtId);
        return true;
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        const auto it = m_byQtId.constFind(event->timerId());
        if (it == m_byQtId.cend())
            return; // stopped meanwhile
        // Copy before calling: the procedure may start or stop timers.
        const Entry entry = it.value();
        entry.proc(entry.id);
    }

private:
    struct Entry
    {
        ZeTimerId id;
        ZeTimerProc proc;
    };
    QHash<int, Entry> m_byQtId;
    QHash<ZeTimerId, int> m_byId;
};

thread_local std::unique_ptr<QtTimerService> t_realService;
thread_local ZeTimerService *t_installed = nullptr;
std::atomic<ZeTimerId> g_nextId{1};

} // namespace

ZeTimerService *currentTimerService()
{
    if (t_installed)
        return t_installed;
    if (!t_realService)
        t_realService = std::make_unique<QtTimerService>();
    return t_realService.get();
}

ZeTimerService *setTimerService(ZeTimerService *service)
{
    ZeTimerService *previous = t_installed;
    t_installed = service;
    return previous;
}

ZeTimerId systemStartTimer(int milliseconds, ZeTimerProc proc)
{
    return currentTimerService()->startTimer(milliseconds, proc);
}

bool systemStopTimer(ZeTimerId id)
{
    if (id == 0)
        return false;
    return currentTimerService()->stopTimer(id);
}

ZeTimerId newTimerId()
{
    return g_nextId.fetch_add(1);
}
