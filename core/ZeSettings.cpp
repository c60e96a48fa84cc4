#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ZeSaveReport", source);
}

// Why writing the store would wait at its lock path; empty when it would
// not. Qt makes the lock with an exclusive create and, when something is
// there, reads it to see whether its holder still lives: a FIFO blocks that
// read, a folder can never be taken away, and a lock whose holder seems to
// live is waited for until it is 30 s old (as its time stamp says).
QString lockRefusal(const QString &lockPath)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::lstat(QFile::encodeName(lockPath).constData(), &st) != 0)
        return QString(); // nothing there, or nothing Qt could open either
    // Qt writes a plain file there and nothing else; a link is not ours.
    if (!S_ISREG(st.st_mode))
        return text("something other than a file is at %1").arg(lockPath);
#else
    const QFileInfo info(lockPath);
    if (!info.exists())
        return QString();
    if (!info.isFile() || info.isSymLink())
        return text("something other than a file is at %1").arg(lockPath);
#endif
    QLockFile probe(lockPath);
    if (probe.tryLock(ZeSettings::kLockWaitMs)) {
        probe.unlock();
        return QString();
    }
    if (probe.error() == QLockFile::LockFailedError)
        return text("another program holds its lock file %1").arg(lockPath);
    return QString(); // not creatable: the write fails at once, no wait
}

// A settings file of this run only, in a private folder that is removed at
// exit, seeded once with what the user's file holds: the program works as
// usual, and nothing reaches the user's file.
QString scratchStore(const QString &seed)
{
    static QMutex lock;
    static std::unique_ptr<QTemporaryDir> folder;
    QMutexLocker locker(&lock);
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ulmisynth-settings-XXXXXX"));
        if (folder->isValid() && !seed.isEmpty() && QFileInfo(seed).isFile()) {
            // Reading takes no lock: only a write with changes does.
            const QSettings from(seed, QSettings::IniFormat);
            QSettings to(folder->filePath(QStringLiteral("Ulmisynth.ini")), QSettings::IniFormat);
            for (const QString &key : from.allKeys())
                to.setValue(key, from.value(key));
        }
    }
    return folder->isValid() ? folder->filePath(QStringLiteral("Ulmisynth.ini")) : QString();
}

} // namespace

ZeSettings::ZeSettings() : ZeSettings(choose()) {}

ZeSettings::ZeSettings(const Choice &choice)
    : QSettings(choice.used, QSettings::IniFormat), m_file(choice.file), m_refusal(choice.refusal)
{
}

ZeSettings::Choice ZeSettings::choose()
{
    const QString path = storeFile();
    if (path.isEmpty())
        return {scratchStore(QString()), settingsPath(), saveFailureReason(settingsPath())};
    // Qt takes its lock beside the file it writes, the link's target.
    const QString refusal = lockRefusal(path + QStringLiteral(".lock"));
    if (!refusal.isEmpty())
        return {scratchStore(path), path, refusal};
    return {path, path, QString()};
}

QString ZeSettings::settingsPath()
{
    // Qt knows the user's INI folder (a test may have moved it) but tells it
    // only through a store's file name. This store names nothing that
    // exists, so making it reads nothing.
    const QString probe =
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrova-unused"),
                  QStringLiteral("unused"))
            .fileName();
    const QString folder = QFileInfo(QFileInfo(probe).absolutePath()).absolutePath();
    return folder + QStringLiteral("/Kestrova/Ulmisynth.ini");
}

QString ZeSettings::storeFile(QString *reason)
{
    // The settings may be a link into the user's own folder of such files:
    // then the file it leads to is read and written, never anything else.
    QString target;
    return checkWriteTarget(settingsPath(), ZeLinks::FollowToRegular, &target, reason) ? target : QString();
}

bool ZeSettings::save()
{
    if (!m_refusal.isEmpty()) {
        reportSaveFailure(m_file, m_refusal);
        return false;
    }
    sync();
    if (status() == QSettings::NoError)
        return true;
    reportSaveFailure(m_file, saveFailureReason(m_file));
    return false;
}
