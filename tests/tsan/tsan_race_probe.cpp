// Races on purpose, for the ThreadSanitizer build only: shows that a race
// between our own code on a Qt thread and the main thread is reported under
// the options and suppressions CI runs the suite with, and that the same
// plain accesses, ordered by a release and an acquire, stay silent.
//
//   tsan_race_probe qthread-run    a QThread subclass's run() and main
//   tsan_race_probe queued-lambda  a lambda the worker's event loop runs (invokeMethod) and main
//   tsan_race_probe timer-lambda   a lambda a QTimer on the worker fires and main
//   tsan_race_probe after-wait     run() and main's clean-up after QThread::wait()
//                                  of a thread that has ended, which orders them
//                                  only through Qt's own lock
//   tsan_race_probe ordered        run(), the timer lambda and after-wait again,
//                                  with the same plain accesses ordered (a release
//                                  and an acquire on the "done" flag, the clean-up
//                                  through ZeThreadEndFence): no report
//
// Each part touches a variable of its own, so with an ordering missing
// each part gives a report of its own (the sanitizer reports a racy
// address once).
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/ZeThreadEndFence.h"

namespace {

// The variables both threads write, plain ints without a lock: one per part.
int g_onRun = 0;
int g_inQueuedLambda = 0;
int g_inTimerLambda = 0;
int g_afterWait = 0;
std::atomic<bool> g_workerDone{false};

// Named, so the report can be found by name.
__attribute__((noinline)) void tsanProbeTouch(int &shared) { ++shared; }

// The worker says "done" with a relaxed store, which orders nothing: the
// main thread's touch after seeing it races with the worker's. Ordered, the
// store is a release and main's load an acquire: the same two plain
// touches then stay silent because of that ordering alone.
void workerTouches(int &shared, bool ordered)
{
    tsanProbeTouch(shared);
    g_workerDone.store(true, ordered ? std::memory_order_release : std::memory_order_relaxed);
}

bool mainTouchesAfterWorker(int &shared, bool ordered)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_workerDone.load(ordered ? std::memory_order_acquire : std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the worker never ran\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tsanProbeTouch(shared);
    g_workerDone.store(false, std::memory_order_relaxed);
    return true;
}

class TouchingThread : public QThread
{
public:
    explicit TouchingThread(bool ordered) : m_ordered(ordered) {}

protected:
    void run() override { workerTouches(g_onRun, m_ordered); }

private:
    const bool m_ordered;
};

bool raceOnRun(bool ordered)
{
    TouchingThread thread(ordered);
    thread.start();
    const bool ok = mainTouchesAfterWorker(g_onRun, ordered);
    thread.wait();
    return ok;
}

// The thread has ended before wait() is called, so Qt's wait() returns
// without touching anything the sanitizer sees. isFinished() is true as
// soon as Qt's end of the thread begins; a wait() then blocks until that
// end wakes it, through a mutex and condition variable of the C library's
// that the sanitizer does see, and that order would hide the race. So main
// waits until the system thread is gone, which Qt's end precedes.
class EndingThread : public QThread
{
public:
    int result = 0;
    ZeThreadEndFence end;
    // The system's id of the thread, relaxed: it orders nothing.
    std::atomic<long> systemId{0};

protected:
    void run() override
    {
        tsanProbeTouch(g_afterWait);
        result = 1;
        systemId.store(syscall(SYS_gettid), std::memory_order_relaxed);
        end.runEnded();
    }
};

// Through syscall(), which the sanitizer does not intercept: a signal 0
// only asks whether the thread is still there.
bool systemThreadGone(long id)
{
    return syscall(SYS_tgkill, long(getpid()), id, 0) != 0 && errno == ESRCH;
}

bool raceAfterWait(bool ordered)
{
    auto *thread = new EndingThread;
    thread->start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long id = 0;
    while ((id = thread->systemId.load(std::memory_order_relaxed)) == 0 || !systemThreadGone(id)) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the worker never ended\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->wait();
    if (ordered)
        thread->end.afterWait();
    tsanProbeTouch(g_afterWait);
    thread->result = 2;
    delete thread;
    return true;
}

// A plain QThread runs its event loop; the work reaches it as a queued call.
bool raceInQueuedLambda(bool ordered)
{
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&context, [ordered] { workerTouches(g_inQueuedLambda, ordered); },
                              Qt::QueuedConnection);
    const bool ok = mainTouchesAfterWorker(g_inQueuedLambda, ordered);
    thread.quit();
    thread.wait();
    return ok;
}

// A timer living on the worker fires the lambda from the worker's event loop.
bool raceInTimerLambda(bool ordered)
{
    QThread thread;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(1);
    timer.moveToThread(&thread);
    QObject::connect(&timer, &QTimer::timeout, [ordered] { workerTouches(g_inTimerLambda, ordered); });
    QObject::connect(&thread, &QThread::started, &timer, QOverload<>::of(&QTimer::start));
    thread.start();
    const bool ok = mainTouchesAfterWorker(g_inTimerLambda, ordered);
    thread.quit();
    thread.wait();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    bool ok = false;
    if (std::strcmp(mode, "qthread-run") == 0) {
        ok = raceOnRun(false);
    } else if (std::strcmp(mode, "queued-lambda") == 0) {
        ok = raceInQueuedLambda(false);
    } else if (std::strcmp(mode, "timer-lambda") == 0) {
        ok = raceInTimerLambda(false);
    } else if (std::strcmp(mode, "after-wait") == 0) {
        ok = raceAfterWait(false);
    } else if (std::strcmp(mode, "ordered") == 0) {
        // The queued call is left out: Qt hands a posted call to the other
        // thread through its own lock, which the sanitizer cannot see.
        ok = raceOnRun(true) && raceInTimerLambda(true) && raceAfterWait(true);
    } else {
        std::fprintf(stderr, "usage: %s qthread-run|queued-lambda|timer-lambda|after-wait|ordered\n", argv[0]);
        return 2;
    }
    std::printf("touched %d\n", g_onRun + g_inQueuedLambda + g_inTimerLambda + g_afterWait);
    return ok ? 0 : 3;
}
