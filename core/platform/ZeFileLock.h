#pragma once

#include <QString>

// The kernel's lock (flock) on a regular file, taken without waiting and
// without following a link. The kernel drops it when its holder ends,
// however it ends, so whether a lock is held says whether a live process
// keeps it; what the file says is never read. Qt's QLockFile takes the
// same lock on its files, so one of those counts as held too.
//
// Opening never blocks (a FIFO swapped in opens at once and is refused),
// and nothing beside the file is ever opened. A file that has a name
// elsewhere too (a hard link) is not taken: its bytes are another file's.
class ZeFileLock
{
public:
    enum class Outcome {
        Taken,      // this object holds the lock now
        Held,       // a live process holds it
        Missing,    // nothing at the path (and none was to be made)
        NotRegular, // a link, folder, FIFO, device or socket: left alone
        HardLinked, // a regular file with other names too: another file's, left alone
        Failed,     // cannot be opened or locked; error() says why
    };
    enum class Make { Create, ExistingOnly };

    ZeFileLock() = default;
    ~ZeFileLock(); // lets go of the lock; the file stays
    ZeFileLock(const ZeFileLock &) = delete;
    ZeFileLock &operator=(const ZeFileLock &) = delete;

    // Opens path (with Create, makes it when it is missing) and takes its
    // lock. A lock held before is let go first.
    Outcome take(const QString &path, Make make);
    bool isTaken() const { return m_fd >= 0; }
    // The errno of the last Failed.
    int error() const { return m_error; }
    // True while the path still names the file whose lock is held: a holder
    // that ended may have removed it between our open and our lock.
    bool isStillAtPath() const;
    // True when the held file was changed less than ms ago (or as far
    // ahead: a clock set back). False when nothing is held.
    bool changedWithin(qint64 ms) const;
    // The same for whatever file is at path, looked at without opening it.
    static bool changedWithin(const QString &path, qint64 ms);
    // Empties the held file and writes bytes into it.
    bool write(const QByteArray &bytes);
    // Removes the held file while still holding its lock (only when the
    // path names it still), then lets go. False when it was not removed.
    bool removeAndRelease();
    void release();

private:
    int m_fd = -1;
    int m_error = 0;
    QString m_path;
};
