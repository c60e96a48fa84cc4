#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

// Names every object still alive, process-wide, so leaks can be found.
class ZeObjectWatcher
{
public:
    struct Entry
    {
        const void *object;
        QByteArray name;
    };

    virtual ~ZeObjectWatcher() = default;

    // The one watcher; it lives until the process ends.
    static ZeObjectWatcher *instance();

    void watch(const void *object, const char *name);
    // Removes every entry of the object, whatever its name.
    void unwatch(const void *object, const char *name = nullptr);

    QList<Entry> entries() const;
    int count(const QByteArray &name) const;
    bool isWatched(const void *object) const;

private:
    mutable QMutex m_lock;
    QList<Entry> m_entries;
};
