#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Deletes listed objects later, from the event loop, once the code that
// still uses them has returned. Objects deleted elsewhere meanwhile are
// skipped. Destroying the collector deletes everything still listed.
class ZeGarbageCollector : public QObject
{
    Q_OBJECT
public:
    explicit ZeGarbageCollector(QObject *parent = nullptr);
    ~ZeGarbageCollector() override;

    // Lists the object (once; null is ignored) and starts the timer.
    void collect(QObject *object);
    int pendingCount() const { return m_objects.size(); }

public slots:
    void timerShot();

private:
    QList<QPointer<QObject>> m_objects;
    QTimer m_timer;
};
