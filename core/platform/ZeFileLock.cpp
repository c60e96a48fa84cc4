/*
 * Holds an exclusive flock through an open descriptor: m_fd at 0 or above means the lock is held,
 * and closing it lets go. take opens first and locks second, so the path may come to name another
 * file in between; after Taken, isStillAtPath tells whether it did. write and removeAndRelease act
 * only while the lock is held.
 */
#include "core/platform/ZeFileLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isRecent(const struct stat &st, qint64 ms)
{
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    // The nanosecond part may be negative: from 9.9 s to 10.2 s the sum is 1000 - 700 = 300 ms.
    const qint64 age = (qint64(now.tv_sec) - qint64(st.st_mtim.tv_sec)) * 1000
                       + (qint64(now.tv_nsec) - qint64(st.st_mtim.tv_nsec)) / 1000000;
    return age > -ms && age < ms;
}
} // namespace

ZeFileLock::~ZeFileLock()
{
    release();
}

void ZeFileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // the kernel drops the lock with the last handle
    m_fd = -1;
}

ZeFileLock::Outcome ZeFileLock::take(const QString &path, Make make)
{
    release();
    m_error = 0;
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a FIFO opens at once; no link is followed.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.constData(), O_RDWR | flags | (make == Make::Create ? O_CREAT : 0), 0600);
    // A lock got through this read-only descriptor still counts as Taken, but write then answers
    // false because ftruncate needs a writable one.
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_RDONLY | flags); // a lock needs no right to write
    if (fd < 0) {
        if (errno == ENOENT)
            return Outcome::Missing;
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            return Outcome::NotRegular;
        m_error = errno;
        return Outcome::Failed;
    }
    struct stat st;
    // The read-only retry can open a folder, so the type is checked on the descriptor itself.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Outcome::NotRegular;
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        return Outcome::HardLinked;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Kept before close, which may overwrite errno.
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            return Outcome::Held;
        m_error = why;
        return Outcome::Failed;
    }
    m_fd = fd;
    return Outcome::Taken;
}

bool ZeFileLock::isStillAtPath() const
{
    struct stat held, named;
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
        && sameFile(held, named);
}

bool ZeFileLock::changedWithin(qint64 ms) const
{
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && isRecent(st, ms);
}

bool ZeFileLock::changedWithin(const QString &path, qint64 ms)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isRecent(st, ms);
}

bool ZeFileLock::write(const QByteArray &bytes)
{
    // A short write answers false too, with the old content already gone.
    return m_fd >= 0 && ::ftruncate(m_fd, 0) == 0
        && ::pwrite(m_fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
}

bool ZeFileLock::removeAndRelease()
{
    bool removed = false;
    if (isStillAtPath()) {
        // Unlinking before the release means that whoever locks the old file next finds its name
        // gone or changed.
        removed = ::unlink(QFile::encodeName(m_path).constData()) == 0;
        if (!removed)
            m_error = errno;
    }
    release();
    return removed;
}
