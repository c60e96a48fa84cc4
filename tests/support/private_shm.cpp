#include "support/private_shm.h"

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

thread_local bool t_private = false;

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return ok;
}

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
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return fail(reason, errnoText("not root, and no user namespace for the test (unshare; it needs a "
                                          "process of one thread and namespaces the machine allows)"));
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + " " + QByteArray::number(gid) + " 1"))
            return fail(reason, errnoText("mapping the user into its namespace"));
    }
    // From here on this thread is in a namespace of its own: a failure
    // leaves it there, with the machine's /dev/shm still in view, and says so.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(reason, errnoText("keeping the test's mounts from the machine's (mount --make-rprivate /)"));
    if (::mount("ulmitest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail(reason, errnoText("a tmpfs on /dev/shm"));
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        return fail(reason, QStringLiteral("/dev/shm is not the test's tmpfs after mounting it"));
    t_private = true;
    return true;
}

bool hasPrivateShm()
{
    return t_private;
}

} // namespace ulmitest
