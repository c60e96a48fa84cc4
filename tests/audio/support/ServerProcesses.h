#pragma once

// What the tests' sound servers share: child processes that die with the
// test, environment variables put back afterwards, bounded runs of their
// tools, and recordings kept as files of interleaved float frames.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace ulmitest {

using EnvironmentList = std::vector<std::pair<QByteArray, QByteArray>>;

// Variables set for this process, and so for every child it starts from
// then on; each is put back as it was by restore() or at the end.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { restore(); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const QByteArray &name, const QByteArray &value);
    void restore();

private:
    struct Saved {
        QByteArray name;
        bool set = false;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

// Starts a program as a child of the calling thread: the process's
// environment with `overrides` on top, standard input from /dev/null,
// standard output and error appended to `output` (or output truncated
// first), standard error to `errors` instead where one is named. It is
// killed when that thread ends, however the test ends. -1 when it cannot
// start. The thread's mount namespace is the child's (see private_shm.h).
pid_t startChild(const QStringList &argv, const QString &output, bool append, const EnvironmentList &overrides = {},
                 const QString &errors = QString());
// Whether the child has ended; reaps it and sets pid to -1 when it has.
bool childEnded(pid_t &pid);
// TERM to each at once, KILL to those still there after graceMs; all reaped
// and set to -1. Children already ended are reaped alone.
void endChildren(const std::vector<pid_t *> &pids, int graceMs);
inline void endChild(pid_t &pid, int graceMs) { endChildren({&pid}, graceMs); }
// KILL to each at once, all reaped and set to -1.
void killChildren(const std::vector<pid_t *> &pids);

// A tool run to its end, bounded: its standard output, and in *ok whether it
// ran and ended with 0. Under LC_ALL=C, for the labels the tests read.
QString runTool(const QString &program, const QStringList &args, int timeoutMs = 5000, bool *ok = nullptr);

// The program's path, or empty where it is not installed.
QString findProgram(const QString &name);
// A file's text: the last maxBytes of it (for failure messages).
QString fileTail(const QString &path, qint64 maxBytes = 4096);
bool writeTextFile(const QString &path, const QByteArray &text);
// A folder for a server's files in the test run's temporary folder; null
// where none can be made or its path is too long for a socket in it.
std::unique_ptr<QTemporaryDir> makeServerFolder(const QString &prefix);

// A recorder's file of interleaved float32 frames and what a recording
// holds of it: the frames from mark() on.
class FrameFile
{
public:
    explicit FrameFile(int channels) : m_channels(channels) {}
    void setPath(const QString &path) { m_path = path; }
    QString path() const { return m_path; }
    qint64 bytes() const;
    // A recorder ended in the middle of a frame would shift every later one:
    // cuts the file after its last whole frame, before the next recorder
    // appends.
    bool cutToWholeFrames();
    void mark() { m_from = bytes(); }
    void unmark() { m_from = -1; }
    bool marked() const { return m_from >= 0; }
    // The whole frames from the mark on; empty when unmarked.
    std::vector<float> frames() const;

private:
    int m_channels;
    QString m_path;
    qint64 m_from = -1;
};

} // namespace ulmitest
