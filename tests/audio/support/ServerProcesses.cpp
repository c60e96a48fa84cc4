/*
 * Forks the sound servers and their recorders, ends and reaps them, runs short tools, and reads
 * back recorded frames. Callers keep each child's pid in a variable of their own, which the ending
 * functions set to -1 once the child is reaped, so that calling them again is harmless.
 * startChild() and runTool() copy the environment when called, so variables set through
 * ScopedEnvironment must be in place before. FrameFile keeps its mark as a byte offset into a file
 * that another process may still be appending to.
 */
#include "audio/support/ServerProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/ZeClock.h"
#include "support/test_env.h"

// POSIX leaves this declaration to the program.
extern char **environ;

namespace ulmitest {

void ScopedEnvironment::set(const QByteArray &name, const QByteArray &value)
{
    // Only the first set() of a name saves the old value. Saving again would make restore() bring
    // back a value of the test's own.
    bool saved = false;
    for (const Saved &s : m_saved)
        saved = saved || s.name == name;
    if (!saved) {
        Saved s;
        s.name = name;
        const char *old = getenv(name.constData());
        // Keeps a variable that was unset apart from one that was empty; restore() unsets the
        // first and writes back the second.
        s.set = old != nullptr;
        s.value = old ? QByteArray(old) : QByteArray();
        m_saved.push_back(s);
    }
    setenv(name.constData(), value.constData(), 1);
}

void ScopedEnvironment::restore()
{
    for (auto s = m_saved.rbegin(); s != m_saved.rend(); ++s) {
        if (s->set)
            setenv(s->name.constData(), s->value.constData(), 1);
        else
            unsetenv(s->name.constData());
    }
    // A second restore(), such as the destructor's, then finds nothing to do, and a later set()
    // saves afresh.
    m_saved.clear();
}

pid_t startChild(const QStringList &argv, const QString &output, bool append, const EnvironmentList &overrides,
                 const QString &errors)
{
    if (argv.isEmpty() || argv.first().isEmpty())
        return -1;
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    // The pointers lead into the buffers of args, as those of envp do into env, so both vectors
    // must stay unchanged until the fork.
    std::vector<char *> argp;
    for (QByteArray &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    std::vector<QByteArray> env;
    // An overridden variable is left out here and added below, so its name does not appear twice
    // with two values.
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        bool replaced = false;
        for (const auto &o : overrides)
            replaced = replaced || name == o.first;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &o : overrides)
        env.push_back(o.first + "=" + o.second);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray out = QFile::encodeName(output);
    // O_CLOEXEC keeps these descriptors out of programs started meanwhile by other threads; the
    // copies dup2 makes below do not carry the flag.
    const int outFd = open(out.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    const int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int errFd = errors.isEmpty() ? -1
                                       : open(QFile::encodeName(errors).constData(),
                                              O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0600);
    const auto closeAll = [&] {
        for (int fd : {outFd, inFd, errFd})
            if (fd >= 0)
                close(fd);
    };
    if (outFd < 0 || inFd < 0 || (!errors.isEmpty() && errFd < 0)) {
        closeAll();
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the thread that started it, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The changed
        // parent pid shows it, and the child leaves by itself.
        if (getppid() != parent)
            _exit(127);
        dup2(inFd, 0);
        dup2(outFd, 1);
        // Without an error file both streams share one open file and its offset, so neither
        // overwrites the other.
        dup2(errFd >= 0 ? errFd : outFd, 2);
        // Closes whatever else the test process had open, sockets included. It must follow the
        // dup2 calls, whose sources are among these descriptors.
        close_range(3, ~0U, 0);
        // A blocked signal stays blocked across execve, and a blocked SIGTERM would turn every
        // gentle stop into a wait for the KILL.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals are inherited across execve as well. KILL and STOP cannot be changed.
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                signal(s, SIG_DFL);
        // execve does not search PATH, so argv must begin with a path such as findProgram()
        // returns. A failure here is not seen by startChild(), which still returns a pid; the
        // caller learns of it from childEnded().
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    closeAll();
    return pid;
}

bool childEnded(pid_t &pid)
{
    if (pid <= 0)
        return true;
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended. A child still
    // running makes waitpid return 0.
    if (r == pid || (r < 0 && errno == ECHILD)) {
        pid = -1;
        return true;
    }
    return false;
}

namespace {

void reap(pid_t &pid)
{
    // Only an interrupted wait is repeated; any other error ends the loop, so a child already
    // reaped cannot hang it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

} // namespace

void endChildren(const std::vector<pid_t *> &pids, int graceMs)
{
    // TERM goes to all before any waiting, so they share one grace period: three children with
    // 2000 ms take about 2 s, not 6.
    for (pid_t *p : pids)
        if (!childEnded(*p))
            kill(*p, SIGTERM);
    const int64_t until = milliseconds() + graceMs;
    for (;;) {
        bool all = true;
        // childEnded() stands on the left so that it runs for every pid; the other way round, the
        // first one still alive would stop the rest from being reaped.
        for (pid_t *p : pids)
            all = childEnded(*p) && all;
        if (all)
            return;
        if (milliseconds() >= until)
            break;
        sleepMs(10);
    }
    killChildren(pids);
}

void killChildren(const std::vector<pid_t *> &pids)
{
    // All are signalled before the first blocking wait, so none outlives the others while one is
    // being reaped.
    for (pid_t *p : pids)
        if (*p > 0)
            kill(*p, SIGKILL);
    for (pid_t *p : pids)
        if (*p > 0)
            reap(*p);
}

QString runTool(const QString &program, const QStringList &args, int timeoutMs, bool *ok)
{
    if (ok)
        *ok = false;
    if (program.isEmpty())
        return QString();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // the labels we parse
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(3000))
        return QString();
    // On a timeout the output so far is dropped. A tool that ends with an error still has its
    // output returned, with *ok false.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    if (ok)
        *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString fileTail(const QString &path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // For a file of 10000 bytes and a limit of 4096, reading begins at byte 5904, which may be in
    // the middle of a line.
    if (f.size() > maxBytes)
        f.seek(f.size() - maxBytes);
    return QString::fromLocal8Bit(f.readAll());
}

bool writeTextFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    // QFile buffers what it writes, so a full disk may show only at the flush.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

std::unique_ptr<QTemporaryDir> makeServerFolder(const QString &prefix)
{
    const QString base = tempRoot().isEmpty() ? QDir::tempPath() : tempRoot();
    auto dir = std::make_unique<QTemporaryDir>(base + "/" + prefix + "-XXXXXX");
    if (!dir->isValid())
        return nullptr;
    // A socket path longer than this does not fit a sockaddr_un.
    if ((dir->path() + "/run/pulse/native").toLocal8Bit().size() > 100)
        return nullptr;
    return dir;
}

qint64 FrameFile::bytes() const
{
    // A file not yet created counts as 0 bytes, so mark() may come before the recorder has made
    // it.
    return m_path.isEmpty() ? 0 : QFileInfo(m_path).size();
}

bool FrameFile::cutToWholeFrames()
{
    // Nothing to cut is a success.
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return true;
    const qint64 frameBytes = static_cast<qint64>(sizeof(float)) * m_channels;
    // The integer division rounds down: in stereo a frame is 8 bytes, so 8005 bytes become 1000 *
    // 8 = 8000.
    return QFile::resize(m_path, bytes() / frameBytes * frameBytes);
}

std::vector<float> FrameFile::frames() const
{
    std::vector<float> samples;
    if (m_from < 0)
        return samples;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(m_from))
        return samples;
    const QByteArray bytes = f.readAll();
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_channels);
    // Whole frames only: the last may still be on its way.
    const size_t frames = static_cast<size_t>(bytes.size()) / frameBytes;
    if (frames == 0)
        return samples;
    // Sized in samples, while the copy below is in bytes: 1000 stereo frames are 2000 floats and
    // 8000 bytes.
    samples.resize(frames * static_cast<size_t>(m_channels));
    std::memcpy(samples.data(), bytes.constData(), frames * frameBytes);
    return samples;
}

} // namespace ulmitest
