#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "core/ZeThreadEndFence.h"
#include "core/platform/ZeSystemRegistry.h"
#include "core/platform/ZeTimerService.h"
#include "core/platform/ZeWarning.h"
#include "support/platform_fakes.h"

namespace {

using ulmitest::WarningRecorder;

TEST(Warnings, RecorderCatchesEveryBox)
{
    WarningRecorder recorder(QMessageBox::Yes);
    EXPECT_EQ(showWarning(nullptr, "Failed", "No driver", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              int(QMessageBox::Yes));
    ASSERT_EQ(recorder.count(), 1);
    EXPECT_EQ(recorder.warnings[0].title, QStringLiteral("Failed"));
    EXPECT_EQ(recorder.warnings[0].text, QStringLiteral("No driver"));
    EXPECT_EQ(recorder.warnings[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(recorder.warnings[0].defaultButton, QMessageBox::No);

    // Default arguments: one Ok button.
    showWarning(nullptr, "t", "x");
    EXPECT_EQ(recorder.warnings[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(Warnings, OrCancelTurnsNoBoxIntoCancel)
{
    WarningRecorder recorder(-1);
    EXPECT_LT(showWarning(nullptr, "t", "x"), 0);
    EXPECT_EQ(showWarningOrCancel(nullptr, "t", "x"), int(QMessageBox::Cancel));
    recorder.setAnswer(QMessageBox::Ok);
    EXPECT_EQ(showWarningOrCancel(nullptr, "t", "x"), int(QMessageBox::Ok));
    EXPECT_EQ(recorder.count(), 3);
}

TEST(Warnings, NestedRecordersRestoreTheOuterOne)
{
    WarningRecorder outer(QMessageBox::Ok);
    {
        WarningRecorder inner(QMessageBox::No);
        EXPECT_EQ(showWarning(nullptr, "t", "x"), int(QMessageBox::No));
        EXPECT_EQ(inner.count(), 1);
    }
    EXPECT_EQ(showWarning(nullptr, "t", "x"), int(QMessageBox::Ok));
    EXPECT_EQ(outer.count(), 1);
}

TEST(Warnings, ABoxWhoseLoopEndsAtOnceAnswersThatItShowedNothing)
{
    const ZeWarningPresenter saved = setWarningPresenter(ZeWarningPresenter()); // the toolkit's box
    // A quit asked while no event loop runs (as one left queued by the
    // program's loop is when a later processEvents delivers it): every
    // event loop after it, the box's own too, ends at once.
    QCoreApplication::quit();
    // Only a guard, should the box wait for a click after all (it then
    // answers Ok, which fails the test).
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    guard.start(5000);
    const int answer = showWarning(nullptr, "t", "x");
    guard.stop();
    setWarningPresenter(saved);
    // The quit is remembered until an event loop of the application runs;
    // one that ends at once clears it for the tests after this one.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_LT(answer, 0);
}

TEST(Warnings, NoBoxOffTheGuiThread)
{
    const ZeWarningPresenter saved = setWarningPresenter(ZeWarningPresenter()); // the toolkit's box
    int answer = 0;
    std::thread worker([&] { answer = showWarningOrCancel(nullptr, "t", "x"); });
    worker.join();
    setWarningPresenter(saved);
    EXPECT_EQ(answer, int(QMessageBox::Cancel));
}

TEST(MachineRegistry, EmptyUnlessALookupIsInstalled)
{
    EXPECT_TRUE(machineRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE", "X").isEmpty());
    const ZeRegistryLookup previous = setMachineRegistryLookup(
        [](const QString &key, const QString &name) { return key + "|" + name; });
    EXPECT_EQ(machineRegistryValue("k", "v"), QStringLiteral("k|v"));
    setMachineRegistryLookup(previous);
    EXPECT_TRUE(machineRegistryValue("k", "v").isEmpty());
}

// The real service, on the Qt event loop.
std::atomic<int> g_ticks{0};
std::atomic<ZeTimerId> g_lastId{0};
std::atomic<bool> g_stopInside{false};
void countTick(ZeTimerId id)
{
    ++g_ticks;
    g_lastId = id;
    if (g_stopInside)
        systemStopTimer(id);
}

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// Bound of a wait for ticks, generous for a loaded machine.
constexpr int kTickWaitMs = 30000;

TEST(QtTimerService, DeliversOnTheEventLoopUntilStopped)
{
    g_ticks = 0;
    g_stopInside = false;
    const ZeTimerId id = systemStartTimer(1, countTick);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(g_ticks, 0); // never from inside the start
    EXPECT_TRUE(spinUntil([] { return g_ticks >= 3; }, kTickWaitMs)) << g_ticks;
    EXPECT_EQ(g_lastId, id);

    EXPECT_TRUE(systemStopTimer(id));
    EXPECT_FALSE(systemStopTimer(id));
    const int atStop = g_ticks;
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(g_ticks, atStop); // never after the stop
}

TEST(QtTimerService, StopInsideTheTickEndsIt)
{
    g_ticks = 0;
    g_stopInside = true;
    const ZeTimerId a = systemStartTimer(0, countTick);
    const ZeTimerId b = systemStartTimer(0, countTick);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    EXPECT_TRUE(spinUntil([] { return g_ticks >= 2; }, kTickWaitMs)) << g_ticks;
    spinUntil([] { return false; }, 20);
    EXPECT_EQ(g_ticks, 2);
    g_stopInside = false;
}

TEST(QtTimerService, ThreadWithoutEventLoopCannotStart)
{
    ZeTimerId id = 1;
    std::thread worker([&] { id = systemStartTimer(10, countTick); });
    worker.join();
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(systemStartTimer(10, nullptr), 0u);
}

std::atomic<Qt::HANDLE> g_tickThread{nullptr};
void noteThread(ZeTimerId id)
{
    g_tickThread = QThread::currentThreadId();
    systemStopTimer(id);
}

// Starts its timer from its own run(): the test's set-up reaches the thread
// through its start, an order ThreadSanitizer sees, where a call posted to
// the thread's event loop is ordered only by Qt's uninstrumented lock.
class TimerStartingThread : public QThread
{
public:
    std::atomic<Qt::HANDLE> started{nullptr};
    ZeThreadEndFence end;

protected:
    void run() override
    {
        if (systemStartTimer(1, noteThread))
            started = QThread::currentThreadId();
        exec();
        end.runEnded();
    }
};

TEST(QtTimerService, DeliversOnTheStartingThread)
{
    g_tickThread = nullptr;
    TimerStartingThread thread;
    thread.start();
    QElapsedTimer clock;
    clock.start();
    while (!g_tickThread && clock.elapsed() < kTickWaitMs)
        QThread::msleep(1);
    thread.quit();
    thread.wait();
    thread.end.afterWait();
    ASSERT_NE(thread.started.load(), nullptr);
    EXPECT_EQ(g_tickThread.load(), thread.started.load());
    EXPECT_NE(g_tickThread.load(), QThread::currentThreadId());
}

TEST(FakeTimerService, RecordsAndFiresOnDemand)
{
    ulmitest::FakeTimerService fake;
    g_ticks = 0;
    g_stopInside = false;
    const ZeTimerId id = systemStartTimer(25, countTick);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(fake.intervalOf(id), 25);
    EXPECT_TRUE(fake.fire(id));
    EXPECT_TRUE(fake.fire(id));
    EXPECT_EQ(g_ticks, 2);
    EXPECT_TRUE(systemStopTimer(id));
    EXPECT_FALSE(fake.fire(id));
    EXPECT_EQ(fake.stops, QVector<ZeTimerId>{id});
    fake.failStarts = true;
    EXPECT_EQ(systemStartTimer(5, countTick), 0u);
    ASSERT_EQ(fake.starts.size(), 2);
    EXPECT_EQ(fake.starts[1].id, 0u);
}

} // namespace
