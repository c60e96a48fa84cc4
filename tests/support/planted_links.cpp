/*
 * Plants a symbolic link where a program is about to write, and later checks that neither the link
 * nor what it points to was touched. plantLink makes the target and records what leftAlone needs
 * to compare. A FifoWatch runs beside the code under test and, after a time limit, releases opens
 * that a FIFO would block for ever.
 */
#include "support/planted_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulmitest {

const char *PlantedLink::name() const
{
    switch (kind) {
    case Planted::LinkToOutsideFile:
        return "link to a file outside the folder";
    case Planted::LinkToFifo:
        return "link to a FIFO";
    case Planted::DanglingLink:
        return "dangling link";
    }
    return "?";
}

// Uses EXPECT throughout, as ASSERT cannot be used in a function that returns a value; a failed
// step is reported and the link is still returned.
PlantedLink plantLink(Planted kind, const QString &path, const QString &outsideFolder, const QByteArray &outsideBytes)
{
    PlantedLink link;
    link.kind = kind;
    link.path = path;
    QDir().mkpath(outsideFolder);
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case Planted::LinkToOutsideFile: {
        link.target = outsideFolder + QStringLiteral("/notes.txt");
        link.outsideBytes = outsideBytes.isEmpty() ? QByteArray("The user's own notes, kept for years.\n")
                                                   : outsideBytes;
        QFile f(link.target);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(link.outsideBytes), link.outsideBytes.size());
        break;
    }
    case Planted::LinkToFifo:
        link.target = outsideFolder + QStringLiteral("/fifo");
        EXPECT_EQ(::mkfifo(QFile::encodeName(link.target).constData(), 0600), 0);
        break;
    case Planted::DanglingLink:
        // Only the folder is made, so a write through the link would create this file, which
        // leftAlone looks for.
        link.target = outsideFolder + QStringLiteral("/not-there-yet");
        break;
    }
    EXPECT_TRUE(QFile::link(link.target, path)) << path.toStdString();
    return link;
}

bool isLinkTo(const QString &path, const QString &target)
{
    const QFileInfo info(path);
    // Compares absolute paths and not canonical ones, as a dangling target has no canonical path.
    return info.isSymLink() && info.symLinkTarget() == QFileInfo(target).absoluteFilePath();
}

bool isFifo(const QString &path)
{
    struct stat st;
    // lstat does not follow links, so a link to a FIFO answers false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

::testing::AssertionResult leftAlone(const PlantedLink &link)
{
    // Comes first because a save that renames a new file over the path replaces the link and
    // leaves the target unchanged.
    if (!isLinkTo(link.path, link.target))
        return ::testing::AssertionFailure() << link.name() << ": the link at " << link.path.toStdString()
                                             << " is gone or changed";
    switch (link.kind) {
    case Planted::LinkToOutsideFile: {
        QFile f(link.target);
        if (!f.open(QIODevice::ReadOnly))
            return ::testing::AssertionFailure() << "the outside file is gone";
        const QByteArray now = f.readAll();
        if (now != link.outsideBytes)
            return ::testing::AssertionFailure() << "the outside file was written: it now begins with \""
                                                 << now.left(16).toStdString() << "\" (" << now.size()
                                                 << " bytes)";
        break;
    }
    case Planted::LinkToFifo:
        if (!isFifo(link.target))
            return ::testing::AssertionFailure() << "the FIFO was replaced";
        break;
    case Planted::DanglingLink: {
        struct stat st;
        // lstat succeeds for a link as well, so even another dangling link made here counts.
        if (::lstat(QFile::encodeName(link.target).constData(), &st) == 0)
            return ::testing::AssertionFailure() << "something was made where the dangling link points";
        break;
    }
    }
    // No temporary file of a save left beside the target either.
    const QStringList beside = QDir(QFileInfo(link.target).absolutePath())
                                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // The target must be alone in its folder, so each planted link needs an outside folder of its
    // own. For a dangling link the folder must be empty.
    const QString own = QFileInfo(link.target).fileName();
    for (const QString &entry : beside)
        if (entry != own)
            return ::testing::AssertionFailure() << "a stray file beside the target: " << entry.toStdString();
    return ::testing::AssertionSuccess();
}

// The FIFO must exist by now and be named itself, not through a link, or no thread is started.
FifoWatch::FifoWatch(const QString &fifo, int boundMs)
{
    // Only a FIFO can hold anyone up; for other rows of a table it is idle.
    if (isFifo(fifo))
        m_thread = std::thread(&FifoWatch::run, this, QFile::encodeName(fifo), boundMs);
}

FifoWatch::~FifoWatch()
{
    {
        // m_stop is set under the mutex so that the thread cannot miss it between its check and
        // its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FifoWatch::run(QByteArray fifo, int boundMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting releases the lock, which lets the destructor set m_stop. If that happens within the
    // bound, the FIFO is never opened and m_fired is not set here.
    if (m_wake.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_stop; }))
        return;
    m_fired.store(true);
    // A reading end, kept open and drained until the end, lets a writer
    // waiting in open() go on without it ever meeting a closed pipe. A
    // writing end opened and closed again now and then lets a reader
    // waiting in open() go on, and its read then ends at once.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char sink[4096];
    do {
        // The descriptor does not block, so read ends the loop with an error when the pipe is
        // empty and with 0 when it has no writer.
        if (reader >= 0)
            while (::read(reader, sink, sizeof sink) > 0) {
            }
        // A non-blocking open for writing fails when nobody reads; the reading end held above
        // normally lets it succeed. It is repeated every 10 ms so that a reader arriving later is
        // released too.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    } while (!m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; }));
    if (reader >= 0)
        ::close(reader);
}

} // namespace ulmitest
