#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "core/ZeBadFile.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"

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
    const ZePathKind kind = pathKind(lockPath);
    if (kind == ZePathKind::Missing || kind == ZePathKind::Unreachable)
        return QString(); // nothing there, or nothing Qt could open either
    // Qt writes a plain file there and nothing else; a link is not ours.
    if (kind != ZePathKind::Regular)
        return text("its lock file %1 cannot be taken: %2").arg(lockPath, pathKindReason(kind, ZeLinks::Refuse));
    QLockFile probe(lockPath);
    if (probe.tryLock(ZeSettings::kLockWaitMs)) {
        probe.unlock();
        return QString();
    }
    if (probe.error() == QLockFile::LockFailedError)
        return text("another program holds its lock file %1").arg(lockPath);
    return QString(); // not creatable: the write fails at once, no wait
}

const char *const kNotKeptAside = QT_TRANSLATE_NOOP("ZeSaveReport", "the damaged file there could not be kept aside");

// Moves a settings file far larger than ours aside, so that nothing reads
// it, and tells the user. False when it is still in its place.
bool keepOversizedAside(const QString &user, qint64 size)
{
    // Moved only: copying gigabytes at every store would be no way out, and
    // a copy would leave the file in its place, to be read.
    if (!keepAsBad(user) || pathKind(user) != ZePathKind::Missing)
        return false;
    const QString message = QCoreApplication::translate("ZeSettings",
                                                        "%1 is far larger than any settings file of this program "
                                                        "(%2 bytes); it was kept aside as %3, and the settings "
                                                        "start from their defaults.")
                                .arg(user)
                                .arg(size)
                                .arg(user + QStringLiteral(".bad"));
    // A store made while the program ends (after a signal, say) must not
    // open a box that waits for a click.
    reportFileProblem(QCoreApplication::translate("ZeSettings", "Settings error"), message);
    return true;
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
    QString path = storeFile();
    if (!path.isEmpty()) {
        const qint64 size = QFileInfo(path).size();
        if (size > MaxFileSize) {
            if (!keepOversizedAside(settingsPath(), size))
                return {scratchStore(QString()), path, QCoreApplication::translate("ZeSaveReport", kNotKeptAside)};
            path = storeFile();
        }
    }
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
    // At least a line of name and value for every key: enough to tell
    // whether the file had to grow past a file-size limit.
    qint64 bytes = 0;
    for (const QString &key : allKeys())
        bytes += key.section(QLatin1Char('/'), -1).size() + value(key).toString().size() + 2;
    reportSaveFailure(m_file, saveFailureReason(m_file, bytes));
    return false;
}
