/*
 * Keeps a list of object addresses with names, behind one mutex shared by registration and
 * queries. Addresses are compared but never dereferenced, and each lookup scans the list.
 */
#include "core/ZeObjectWatcher.h"

#include <QMutexLocker>

ZeObjectWatcher *ZeObjectWatcher::instance()
{
    // Never destroyed: objects may unregister during static destruction.
    static ZeObjectWatcher *const watcher = new ZeObjectWatcher;
    return watcher;
}

void ZeObjectWatcher::watch(const void *object, const char *name)
{
    QMutexLocker lock(&m_lock);
    // No check for duplicates: an object watched twice has two entries until unwatch drops both.
    m_entries.append({object, QByteArray(name ? name : "")});
}

void ZeObjectWatcher::unwatch(const void *object, const char *name)
{
    (void)name; // entries go by object alone
    QMutexLocker lock(&m_lock);
    // Runs backwards because removeAt shifts the later entries down; a forward loop would skip the
    // one after each removal.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries.at(i).object == object)
            m_entries.removeAt(i);
    }
}

QList<ZeObjectWatcher::Entry> ZeObjectWatcher::entries() const
{
    QMutexLocker lock(&m_lock);
    return m_entries;
}

int ZeObjectWatcher::count(const QByteArray &name) const
{
    QMutexLocker lock(&m_lock);
    int n = 0;
    for (const Entry &e : m_entries)
        n += e.name == name ? 1 : 0;
    return n;
}

bool ZeObjectWatcher::isWatched(const void *object) const
{
    QMutexLocker lock(&m_lock);
    for (const Entry &e : m_entries) {
        if (e.object == object)
            return true;
    }
    return false;
}
