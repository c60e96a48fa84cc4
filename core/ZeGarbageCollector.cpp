#include "core/ZeGarbageCollector.h"

ZeGarbageCollector::ZeGarbageCollector(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ZeGarbageCollector::timerShot);
}

ZeGarbageCollector::~ZeGarbageCollector()
{
    m_timer.stop();
    timerShot();
}

void ZeGarbageCollector::collect(QObject *object)
{
    if (!object || object == this)
        return;
    for (const QPointer<QObject> &p : qAsConst(m_objects)) {
        if (p == object)
            return;
    }
    m_objects.append(object);
    m_timer.start();
}

void ZeGarbageCollector::timerShot()
{
    // One at a time from the front: deleting an object may delete others
    // (its children) or list new ones.
    while (!m_objects.isEmpty()) {
        QPointer<QObject> object = m_objects.takeFirst();
        delete object.data();
    }
}
