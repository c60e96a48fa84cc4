#include "core/ZeSaveReport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ZeUtilities.h"
#include "core/platform/ZeWarning.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

QMutex g_toldLock;
// Files told about in this run. By file alone: a later owner's attempt may
// word its reason anew (another language once the window is gone, another
// cause), and the user needs to hear once which file is lost.
QSet<QString> g_told;
int g_holds = 0;
QVector<QPair<QString, QString>> g_held; // title, text
std::atomic<bool> g_stderrOnly{false};

void tellOnStderr(const QString &message)
{
    // One line, though a box's text may have several.
    QString line = message;
    line.replace(QRegularExpression(QStringLiteral("\\s*\\n\\s*")), QStringLiteral(" "));
    std::fprintf(stderr, "Ulmisynth: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void tell(const QString &title, const QString &message)
{
    if (g_stderrOnly.load()) {
        tellOnStderr(message);
        return;
    }
    const bool shown = showWarning(nullptr, title, message, QMessageBox::Ok) >= 0;
    // A box that a termination signal closed was most likely never read.
    if (!shown || g_stderrOnly.load())
        tellOnStderr(message);
}

QString text(const char *source)
{
    return QCoreApplication::translate("ZeSaveReport", source);
}

// Below this a failed write is taken for a full disk.
constexpr qint64 kNearlyFull = 1024 * 1024;

} // namespace

void reportSaveFailure(const QString &file, const QString &reason)
{
    const QString title = text("Save error");
    const QString message = text("%1 could not be saved: %2.").arg(file, reason);
    {
        QMutexLocker lock(&g_toldLock);
        if (g_told.contains(file))
            return;
        g_told.insert(file);
        if (g_holds > 0) {
            g_held.append({title, message});
            return;
        }
    }
    tell(title, message);
}

void reportFileProblem(const QString &title, const QString &message, const QString &file)
{
    {
        QMutexLocker lock(&g_toldLock);
        if (!file.isEmpty()) {
            if (g_told.contains(file))
                return;
            g_told.insert(file);
        }
        if (g_holds > 0) {
            g_held.append({title, message});
            return;
        }
    }
    tell(title, message);
}

void setSaveFailuresToStderr(bool on)
{
    g_stderrOnly.store(on);
}

void forgetReportedSaveFailures()
{
    QMutexLocker lock(&g_toldLock);
    g_told.clear();
}

ZeSaveReportHold::ZeSaveReportHold()
{
    QMutexLocker lock(&g_toldLock);
    ++g_holds;
}

ZeSaveReportHold::~ZeSaveReportHold()
{
    QVector<QPair<QString, QString>> held;
    {
        QMutexLocker lock(&g_toldLock);
        if (--g_holds > 0)
            return;
        held.swap(g_held);
    }
    for (const auto &h : held)
        tell(h.first, h.second);
}

namespace {
// What is wrong with the folder of path, when something is: a file in the
// way of it or of a folder above it, or a folder that is not there.
QString folderReason(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        // A folder is made only inside a folder: the nearest that exists
        // may be a file in the way.
        QString nearest = folder;
        int error = 0;
        ZePathKind kind = pathKind(nearest, &error);
        while (kind == ZePathKind::Missing || (kind == ZePathKind::Unreachable && error == ENOTDIR)) {
            const QString up = QFileInfo(nearest).absolutePath();
            if (up == nearest)
                break;
            nearest = up;
            kind = pathKind(nearest, &error);
        }
        if (kind != ZePathKind::Missing && kind != ZePathKind::Unreachable && !QFileInfo(nearest).isDir())
            return text("%1 is not a folder").arg(nearest);
        return text("its folder could not be made");
    }
    if (!folderInfo.isDir())
        return text("%1 is not a folder").arg(folder);
    return QString();
}
} // namespace

QString saveErrorReason(int error, const QString &path)
{
    switch (error) {
    case 0:
        return text("the system refused to write it");
    case ENOSPC:
        return text("the disk is full");
    case EFBIG: {
#ifdef Q_OS_UNIX
        // Without a limit of the session, the file system allows no larger file.
        struct rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
            return text("the file is larger than this disk allows");
#endif
        return text("the file-size limit of this session (ulimit -f) was reached");
    }
#ifdef EDQUOT
    case EDQUOT:
        return text("the disk quota is used up");
#endif
    case EIO:
        return text("the disk reported an input/output error");
    case EROFS:
        return text("the disk is read-only");
    case EACCES:
    case EPERM:
        return text("there is no permission to write there");
    case ENOENT:
    case ENOTDIR:
        if (!path.isEmpty()) {
            const QString folder = folderReason(path);
            if (!folder.isEmpty())
                return folder;
        }
        break;
    default:
        break;
    }
    return text("writing it failed (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString unreadFileReason()
{
    return text("the file there could not be read, and a save would lose what it holds");
}

QString saveFailureReason(const QString &path, qint64 bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString folderWrong = folderReason(path);
    if (!folderWrong.isEmpty())
        return folderWrong;
    // The file itself: the writers that report here follow a link to a
    // regular file and nothing else.
    const ZePathKind kind = pathKind(path);
    if (kind != ZePathKind::Unreachable) {
        const QString what = pathKindReason(kind, ZeLinks::FollowToRegular);
        if (!what.isEmpty())
            return what;
    }
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const QByteArray dir = QFile::encodeName(folder);
    struct statvfs vfs;
    const bool haveDisk = ::statvfs(dir.constData(), &vfs) == 0;
    if (haveDisk && (vfs.f_flag & ST_RDONLY))
        return text("the disk is read-only");
    if (::access(dir.constData(), W_OK) != 0 || (info.exists() && ::access(name.constData(), W_OK) != 0))
        return text("there is no permission to write there");
    if (haveDisk) {
        // Root may use the blocks kept back from everyone else.
        const qint64 blocks = qint64(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail);
        if (blocks * qint64(vfs.f_frsize) < kNearlyFull)
            return text("the disk is full");
    }
    // A limit is set in many sessions and far above any file of ours: it
    // is the cause only when the file was to grow beyond it.
    struct rlimit limit;
    if (bytes >= 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && quint64(bytes) > quint64(limit.rlim_cur))
        return text("the file-size limit of this session (ulimit -f) was reached");
#else
    (void)bytes;
#endif
    return text("the system refused to write it");
}
