#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ZeBadFile.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeFileLock.h"

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ZeSaveReport", source);
}

// Removes a stale lock file at the store's lock path, so that Qt's write
// does not wait there, and answers why the write would wait all the same
// (empty when it would not). Qt makes the lock with an exclusive create and
// waits as long as the file is there; one it takes for stale it clears
// through a second lock file beside it, which anything at that name can
// stall or block for ever. Stale means nobody holds it (by the kernel's lock
// on it, whatever it says) and it is not fresh: Qt makes its file a moment
// before it locks it, and the lock of a writer in that moment must stay. A
// fresh one is waited for as a held one is.
QString removeStaleLockFile(const QString &lockPath)
{
    const auto cannotTake = [&](const QString &why) {
        return text("its lock file %1 cannot be taken: %2").arg(lockPath, why);
    };
    // Changed within about a second; a time far off either way counts as
    // old, or a file from a clock set wrong would be kept for ever.
    constexpr qint64 kFreshMs = 1000;
    const ZePathKind kind = pathKind(lockPath);
    if (kind == ZePathKind::Missing || kind == ZePathKind::Unreachable)
        return QString(); // nothing there, or nothing Qt could open either
    // Qt writes a plain file there and nothing else; a link is not ours.
    if (kind != ZePathKind::Regular)
        return cannotTake(pathKindReason(kind, ZeLinks::Refuse));
    QElapsedTimer clock;
    clock.start();
    ZeFileLock lock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) {
            // Another store's write lasts a moment.
            if (clock.elapsed() >= ZeSettings::kLockWaitMs)
                break;
            sleepMs(10);
        }
        // A fresh file is not even locked for a look: its writer's own lock
        // would fail meanwhile.
        if (ZeFileLock::changedWithin(lockPath, kFreshMs))
            continue;
        switch (lock.take(lockPath, ZeFileLock::Make::ExistingOnly)) {
        case ZeFileLock::Outcome::Missing:
            return QString(); // its holder finished
        case ZeFileLock::Outcome::Held:
            continue;
        case ZeFileLock::Outcome::Taken:
            if (lock.changedWithin(kFreshMs)) {
                lock.release(); // made anew since the look above
                continue;
            }
            if (lock.removeAndRelease())
                return QString();
            if (lock.error() == 0)
                continue; // replaced meanwhile: judged again
            return cannotTake(QString::fromLocal8Bit(std::strerror(lock.error())));
        case ZeFileLock::Outcome::NotRegular:
            return cannotTake(pathKindReason(ZePathKind::Other, ZeLinks::Refuse));
        case ZeFileLock::Outcome::HardLinked:
            return cannotTake(hardLinkReason());
        case ZeFileLock::Outcome::Failed:
            return cannotTake(QString::fromLocal8Bit(std::strerror(lock.error())));
        }
    }
    return text("another program holds its lock file %1").arg(lockPath);
}

// What moving an oversized settings file aside came to: the user's box,
// and why the file is still in its place (empty when it went).
struct SetAside
{
    QString message;
    QString refusal;
};

// Moves a settings file far larger than ours aside, so that nothing reads
// it, and words the box that tells the user either way.
SetAside keepOversizedAside(const QString &user, qint64 size)
{
    // Moved only: copying gigabytes would be no way out, and a copy would
    // leave the file in its place, to be read.
    QString why;
    const bool moved = keepAsBad(user, &why) && pathKind(user) == ZePathKind::Missing;
    if (!moved && why.isEmpty())
        why = text("another file took its place");
    const QString bad = user + QStringLiteral(".bad");
    if (moved)
        return {QCoreApplication::translate("ZeSettings",
                                            "%1 is far larger than any settings file of this program (%2 bytes); "
                                            "it was kept aside as %3, and the settings start from their defaults.")
                    .arg(user)
                    .arg(size)
                    .arg(bad),
                QString()};
    return {QCoreApplication::translate("ZeSettings",
                                        "%1 is far larger than any settings file of this program (%2 bytes) and "
                                        "could not be kept aside as %3: %4. It stays as it is, the settings start "
                                        "from their defaults, and this run's settings are not saved.")
                .arg(user)
                .arg(size)
                .arg(bad, why),
            text("it is far larger than any settings file of this program and could not be kept aside (%1)").arg(why)};
}

// The size is judged once a run, by the first store: the run's own writes
// may grow the file past the bound, and what it wrote is ours. Kept per
// settings path, so a path set anew (by a test) is judged anew.
QMutex g_sizeLock;
QString g_sizeJudgedFor;
QString g_sizeRefusal; // why the user's file stays unwritten; empty: it is fine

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
    const QString oversized = judgeSize(&path);
    if (!oversized.isEmpty())
        return {scratchStore(QString()), path, oversized};
    if (path.isEmpty())
        return {scratchStore(QString()), settingsPath(), saveFailureReason(settingsPath())};
    // Qt takes its lock beside the file it writes, the link's target.
    const QString refusal = removeStaleLockFile(path + QStringLiteral(".lock"));
    if (!refusal.isEmpty())
        return {scratchStore(path), path, refusal};
    return {path, path, QString()};
}

QString ZeSettings::judgeSize(QString *path)
{
    const QString user = settingsPath();
    SetAside aside;
    {
        QMutexLocker locker(&g_sizeLock);
        if (g_sizeJudgedFor == user)
            return g_sizeRefusal;
        g_sizeJudgedFor = user;
        g_sizeRefusal.clear();
        const qint64 size = path->isEmpty() ? 0 : QFileInfo(*path).size();
        if (size <= MaxFileSize)
            return QString();
        aside = keepOversizedAside(user, size);
        g_sizeRefusal = aside.refusal;
    }
    // Told unlocked: a box runs an event loop, and a store made from there
    // finds the judgement made. A store made while the program ends (after
    // a signal, say) opens no box that waits for a click. A file that stays
    // gets its one report of the run here: its failed saves say no more.
    reportFileProblem(QCoreApplication::translate("ZeSettings", "Settings error"), aside.message,
                      aside.refusal.isEmpty() ? QString() : *path);
    if (aside.refusal.isEmpty())
        *path = storeFile();
    return aside.refusal;
}

void ZeSettings::forgetSizeJudgement()
{
    QMutexLocker locker(&g_sizeLock);
    g_sizeJudgedFor.clear();
    g_sizeRefusal.clear();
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
