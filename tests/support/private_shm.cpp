/*
 * Moves the calling thread into a mount namespace with a fresh tmpfs on /dev/shm, where jack_lsp
 * can then be run to create libjack's store. usePrivateShm() has to succeed first: it sets the
 * flag that makeJackStore() checks before going near /dev/shm. Failing steps return through
 * fail(), which hands the cause to the caller.
 */
#include "support/private_shm.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

namespace ulmitest {

namespace {

// Per thread, because unshare() moves only the calling thread. A thread started later shares the
// namespace but still reads false here.
thread_local bool t_private = false;

// Reads errno when called, so it belongs straight after the failing step.
QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The text has to go in one write: the kernel accepts an id map only once, so a short count is
    // a failure and not a reason to continue.
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// Always false, so callers can return it directly; a null reason drops the text.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

bool usePrivateShm(QString *reason)
{
    if (t_private)
        return true;
    struct stat shm;
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        return fail(reason, QStringLiteral("this machine has no /dev/shm folder"));

    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return fail(reason, errnoText("a mount namespace of the test's own (unshare)"));
    } else {
        // The user stays who it is inside: only the mounts become its own.
        const uid_t uid = ::getuid();
        // Both ids are read before unshare(): in a new user namespace without a map they would
        // come back as the overflow id.
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return fail(reason, errnoText("not root, and no user namespace for the test (unshare; it needs a "
                                          "process of one thread and namespaces the machine allows)"));
        // The order matters: an unprivileged process may write gid_map only after setgroups is
        // denied. For uid 1000 the map is "1000 1000 1": id inside, id outside, and a range of
        // one.
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + " " + QByteArray::number(gid) + " 1"))
            return fail(reason, errnoText("mapping the user into its namespace"));
    }
    // From here on this thread is in a namespace of its own: a failure
    // leaves it there, with the machine's /dev/shm still in view, and says so.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(reason, errnoText("keeping the test's mounts from the machine's (mount --make-rprivate /)"));
    // Must follow the private remount, since a mount made under shared propagation could show up
    // in the machine's namespace too.
    if (::mount("ulmitest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail(reason, errnoText("a tmpfs on /dev/shm"));
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        return fail(reason, QStringLiteral("/dev/shm is not the test's tmpfs after mounting it"));
    // Set last, so after a failed attempt makeJackStore() still refuses to run.
    t_private = true;
    return true;
}

bool hasPrivateShm()
{
    return t_private;
}

bool makeJackStore(QString *reason)
{
    if (!t_private)
        return fail(reason, QStringLiteral("libjack's store is made only in a /dev/shm of the test's own"));
    const QString store = QStringLiteral("/dev/shm/jack_db-%1").arg(::getuid());
    const QString region = store + QStringLiteral("/__db.001");
    // A missing file has size 0 here, so missing and empty both go on to run jack_lsp, while a
    // filled region starts no process.
    if (QFileInfo(region).size() > 0)
        return true;
    const QString jackLsp = QStandardPaths::findExecutable(QStringLiteral("jack_lsp"));
    if (jackLsp.isEmpty())
        return fail(reason, QStringLiteral("no jack_lsp here to make libjack's store (package jackd2)"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No server is there to answer, and none is started.
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("ulmitest-none"));
    p.setProcessEnvironment(env);
    // Merged so that the failure text below also carries what jack_lsp wrote to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(jackLsp, QStringList());
    if (!p.waitForStarted(3000) || !p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return fail(reason, QStringLiteral("jack_lsp did not end within 10 s"));
    }
    // The region's size decides, not the exit code: with no server to reach, jack_lsp may report
    // failure and still have made the store.
    if (QFileInfo(region).size() <= 0)
        return fail(reason, QStringLiteral("jack_lsp did not make libjack's store: ")
                                + QString::fromLocal8Bit(p.readAll()).right(400));
    return true;
}

} // namespace ulmitest
