/*
 * Checks that a progress fraction reaches its handler as whole thousandths, that the application
 * turns it into a displayed value and text, and that cancelling is passed back as the return
 * value. The other tests cover the lifetime of the application instance, a system folder lookup,
 * deferred deletion and state listeners. Deletion and the cancel test depend on the Qt event
 * queue, so they need a running QCoreApplication. The registry lookup is shared by the whole
 * process, so the test that replaces it also puts the old one back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <limits>

#include "core/QGuiValue.h"
#include "core/ZeApplication.h"
#include "core/ZeApplicationBase.h"
#include "core/ZeGarbageCollector.h"
#include "core/ZeProgressHandler.h"
#include "core/platform/ZeSystemRegistry.h"

namespace {

// Copies each event's fields so that a test can read them after progress() returns. The cancel
// flag returned here becomes the result of progress(). Both numbers start at -1, which no expected
// report contains, so a report that never arrives shows up.
class RecordingHandler : public ZeProgressHandler
{
public:
    bool handleProgressEvent(ZeProgressEvent *event) override
    {
        total = event->total();
        current = event->current();
        text = event->text();
        handler = event->handler();
        type = event->type();
        return isCancelled();
    }
    int64_t total = -1;
    int64_t current = -1;
    QString text;
    ZeProgressHandler *handler = nullptr;
    QEvent::Type type = QEvent::None;
};

TEST(ProgressHandler, ReportsThousandthsClampedAndFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded: 0.0015 is 1.5 thousandths and gives 1. Infinity gives 0
    // while the finite 1e300 gives 1000, so non-finite input has to be sorted out before clamping.
    const struct
    {
        double fraction;
        int64_t current;
    } cases[] = {
        {0.5, 500}, {0.4999, 499}, {0.0015, 1}, {0.0, 0}, {1.0, 1000},
        {-0.3, 0}, {1.7, 1000}, {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {1e300, 1000},
    };
    RecordingHandler h;
    for (const auto &c : cases) {
        EXPECT_FALSE(h.progress(c.fraction, QString()));
        EXPECT_EQ(h.total, 1000);
        EXPECT_EQ(h.current, c.current) << c.fraction;
    }
    EXPECT_EQ(h.handler, &h);
    EXPECT_EQ(int(h.type), int(QEvent::User) + 1);

    h.progress(0.2, "Adding Audio File...");
    EXPECT_EQ(h.text, QStringLiteral("Adding Audio File..."));
    h.setCancelled(true);
    EXPECT_TRUE(h.isCancelled());
    // Cancelling does not hold back the report: the handler still receives it, and the empty text
    // replaces the earlier one.
    EXPECT_TRUE(h.progress(0.3, QString()));
    EXPECT_TRUE(h.text.isEmpty());
}

TEST(Application, ProgressSetsValueAndText)
{
    ZeApplication app;
    EXPECT_EQ(ZeApplication::instance(), &app);
    EXPECT_EQ(app.typeName(), QStringLiteral("ZeObject"));
    EXPECT_EQ(app.progressValue(), 0.0);
    QSignalSpy spy(app.progressValueObject(), &QGuiValue::valueChangedSignal);

    EXPECT_FALSE(app.progress(0.5, "T"));
    EXPECT_DOUBLE_EQ(app.progressValue(), 0.5);
    EXPECT_EQ(app.progressText(), QStringLiteral("T"));
    // The value and the text both changed, yet the value object signals once.
    EXPECT_EQ(spy.count(), 1);

    EXPECT_FALSE(app.progress(0.5, QString())); // unchanged: no signal, text kept
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(app.progressText(), QStringLiteral("T"));

    EXPECT_FALSE(app.progress(0.4999, QString()));
    // The value passes through thousandths: 0.4999 becomes 499 and comes back as 0.499.
    EXPECT_DOUBLE_EQ(app.progressValue(), 0.499);
    EXPECT_EQ(app.progressText(), QStringLiteral("T"));

    app.progress(std::nan(""), QString());
    EXPECT_EQ(app.progressValue(), 0.0);
    app.progress(5.0, QString());
    EXPECT_EQ(app.progressValue(), 1.0);

    app.setCancelled(true);
    // The second 0.2 changes nothing, but an unchanged report must still return the cancel flag.
    for (double f : {0.1, 0.2, 0.2})
        EXPECT_TRUE(app.progress(f, QString()));
    app.setCancelled(false);
    EXPECT_FALSE(app.progress(0.3, QString()));

    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Ulmisynth"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Kestrova"));
}

TEST(Application, ProgressProcessesPendingEvents)
{
    ZeApplication app;
    // A cancel "click" waiting in the queue is handled inside the report.
    QTimer::singleShot(0, [&app] { app.setCancelled(true); });
    // The flag has to be read after the queue is processed; read earlier, this first report would
    // return false.
    EXPECT_TRUE(app.progress(0.1, QString()));
}

TEST(Application, InstanceFollowsTheLivingObject)
{
    // Holds only if no earlier test in this process left an application alive.
    EXPECT_EQ(ZeApplication::instance(), nullptr);
    {
        ZeApplication first;
        EXPECT_EQ(ZeApplication::instance(), &first);
    }
    EXPECT_EQ(ZeApplication::instance(), nullptr);
}

TEST(Application, SystemFolderPath)
{
    ZeApplication app;
    EXPECT_EQ(app.systemFolderPath("Program Files"), QStringLiteral("c:/program files")); // Linux: no registry
    // The folder name must match exactly, including case; otherwise the result is empty.
    EXPECT_EQ(app.systemFolderPath("program files"), QString());
    EXPECT_EQ(app.systemFolderPath(QString()), QString());

    QString askedKey, askedName;
    // The lambda holds references to the two local strings, so it must be uninstalled before they
    // go out of scope.
    const ZeRegistryLookup previous = setMachineRegistryLookup([&](const QString &key, const QString &name) {
        askedKey = key;
        askedName = name;
        return QStringLiteral("C:\\Program Files (x86)");
    });
    // Backslashes from the registry come back as forward slashes.
    EXPECT_EQ(app.systemFolderPath("Program Files"), QStringLiteral("C:/Program Files (x86)"));
    EXPECT_EQ(askedKey, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
    EXPECT_EQ(askedName, QStringLiteral("ProgramFilesDir"));
    EXPECT_EQ(app.systemFolderPath("PROGRAM FILES"), QString());
    setMachineRegistryLookup(previous);
}

TEST(GarbageCollector, DeletesLaterAndSkipsTheDead)
{
    ZeGarbageCollector collector;
    QPointer<QObject> a = new QObject;
    QPointer<QObject> parent = new QObject;
    QPointer<QObject> child = new QObject(parent);
    QObject *dead = new QObject;
    collector.collect(a);
    collector.collect(a); // listed once
    collector.collect(parent);
    collector.collect(child); // goes with its parent
    collector.collect(dead);
    collector.collect(nullptr);
    // The four are a, parent, child and dead; the repeated a and the null add nothing.
    EXPECT_EQ(collector.pendingCount(), 4);
    // The collector still lists this object, so it must notice the deletion rather than delete it
    // again.
    delete dead; // deleted elsewhere before the collector runs
    EXPECT_TRUE(a);
    QCoreApplication::processEvents();
    EXPECT_FALSE(a);
    EXPECT_FALSE(parent);
    EXPECT_FALSE(child);
    EXPECT_EQ(collector.pendingCount(), 0);
}

TEST(GarbageCollector, DestructionDeletesWhatIsListed)
{
    QPointer<QObject> a = new QObject;
    {
        ZeApplication app;
        // No events are processed before the application goes, so the deletion has to come from
        // its destruction.
        app.garbageCollector()->collect(a);
    }
    EXPECT_FALSE(a);
}

// Counts its calls and, when base and victim are set, removes the victim while the notification is
// still under way.
struct CountingListener : IZeApplicationListener
{
    void stateChanged() override
    {
        ++calls;
        if (base && victim)
            base->removeListener(victim);
    }
    int calls = 0;
    ZeApplicationBase *base = nullptr;
    IZeApplicationListener *victim = nullptr;
};

TEST(ApplicationBase, StateChangesReachEveryListener)
{
    ZeApplicationBase base;
    CountingListener a, b;
    base.addListener(&a);
    base.addListener(&a); // twice: called twice
    base.addListener(&b);
    base.addListener(nullptr);
    // The result is the number of calls made: two for a, one for b, none for the null.
    EXPECT_EQ(base.setState("running"), 3);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(base.setState("running"), 0);
    EXPECT_EQ(a.calls, 2);

    base.removeListener(&a);
    base.removeListener(nullptr);
    // One removal drops both entries of a, leaving only b.
    EXPECT_EQ(base.listeners().size(), 1);
    EXPECT_EQ(base.setState("x"), 1);
    EXPECT_EQ(b.calls, 2);
}

TEST(ApplicationBase, ListenerRemovedDuringNotificationIsNotCalled)
{
    ZeApplicationBase base;
    CountingListener first, second;
    first.base = &base;
    first.victim = &second;
    // The order matters: first must be called before second for its removal to take effect in the
    // same round.
    base.addListener(&first);
    base.addListener(&second);
    base.setState("s");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
}

} // namespace
