#pragma once

// What a hostile user plants where a writer of ours will write: a link to
// one of the user's files outside the writer's folder, a link to a FIFO, a
// dangling link. All of it is made inside the test's own folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ulmitest {

enum class Planted { LinkToOutsideFile, LinkToFifo, DanglingLink };

// Every kind, for a table of cases.
constexpr Planted kEveryPlantedLink[] = {Planted::LinkToOutsideFile, Planted::LinkToFifo, Planted::DanglingLink};

struct PlantedLink
{
    Planted kind = Planted::DanglingLink;
    QString path;            // where the link is
    QString target;          // where it points, in the outside folder
    QByteArray outsideBytes; // what the outside file holds (LinkToOutsideFile)

    const char *name() const;
};

// Makes the link at path and, in outsideFolder (made when missing, and for
// this link alone), what it points at: a file holding outsideBytes (a text
// of the user's when empty), a FIFO, or nothing.
PlantedLink plantLink(Planted kind, const QString &path, const QString &outsideFolder,
                      const QByteArray &outsideBytes = QByteArray());

// Success when the link is still the same link and what it points at is
// as it was: the outside file byte for byte, the FIFO still a FIFO, and
// nothing made where the dangling link points.
::testing::AssertionResult leftAlone(const PlantedLink &link);

// True when path is a symbolic link pointing at target.
bool isLinkTo(const QString &path, const QString &target);
// True when path is a FIFO (not followed when it is a link).
bool isFifo(const QString &path);

// Bounds a step that could block on a FIFO, so a writer that waits on one
// fails its test instead of holding up the run for ever. When the bound
// passes before the watch is destroyed, it opens the FIFO's other ends
// itself, so anyone waiting in open() goes on (what they write is drained,
// what they read ends), and fired() tells the test that somebody waited.
// Idle when fifo is no FIFO.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &fifo, int boundMs = 10000);
    ~FifoWatch();
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool fired() const { return m_fired.load(); }

private:
    void run(QByteArray fifo, int boundMs);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace ulmitest
