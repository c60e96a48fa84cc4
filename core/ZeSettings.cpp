#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ZeBadFile.h"
#include "core/ZeSaveReport.h"
#include "core/ZeUtilities.h"
#include "core/platform/ZeFileLock.h"

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ZeSaveReport", source);
}

QString boxText(const char *source)
{
    return QCoreApplication::translate("ZeSettings", source);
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

// Plain memory of the process: nothing a save needs is a static object
// that exit() destroys before the exit's save runs.
QBasicMutex g_lock;
ZeSettingsRun *g_run = nullptr;      // the runs, the newest first
ZeSettingsRun *g_implicit = nullptr; // the run of stores made while none is open

// ---------------------------------------------------------------- the working file

// Its name: beside the user's file, with this host and process in it, so
// that the next start knows a killed run's files, and a random part.
QString workingPrefix(const QString &file)
{
    const QFileInfo info(file);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".run-")
        + QString::number(qHash(QSysInfo::machineHostName()), 16) + QLatin1Char('-');
}

// Makes the file at name anew with bytes in it: exclusively and never
// through a link, so nothing planted at its name is written. 0 or errno.
int makeNew(const QString &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = writeToDescriptor(fd, bytes.constData(), bytes.size());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno ? errno : EIO;
    if (error != 0)
        ::unlink(path.constData());
    return error;
}

// Qt keeps the error of its own write of the working file to itself (and
// errno has moved on by then). The same write made once more beside it,
// somewhat longer than what Qt got down, meets the same cause. 0 when it
// goes through after all.
int repeatedWriteError(const QString &file, qint64 written)
{
    const QString name = workingPrefix(file) + QString::number(::getpid()) + QStringLiteral("-again-")
        + QString::number(QRandomGenerator::system()->generate64(), 16);
    constexpr qint64 kBeyond = 64 * 1024; // past a block of the disk, whatever Qt meant to add
    const int error = makeNew(name, QByteArray(int(std::max<qint64>(written, 0) + kBeyond), '\n'));
    if (error == 0)
        ::unlink(QFile::encodeName(name).constData());
    return error;
}

// A new working file for the settings file at file, holding bytes; empty
// with why when none can be made.
QString makeWorkingFile(const QString &file, const QByteArray &bytes, QString *why)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *why = errno ? saveErrorReason(errno, file) : saveFailureReason(file);
        return QString();
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
        const QString name = workingPrefix(file) + QString::number(::getpid()) + QLatin1Char('-')
            + QString::number(QRandomGenerator::system()->generate64(), 16);
        runWriteOpenHook(name);
        error = makeNew(name, bytes);
        if (error == 0)
            return name;
    }
    *why = saveErrorReason(error, file);
    return QString();
}

// Removes what runs of this host that no longer live left beside file: a
// killed run leaves its working file, and Qt's lock and save files of it.
void clearLeftovers(const QString &file)
{
    const QString prefix = QFileInfo(workingPrefix(file)).fileName();
    const QDir folder(QFileInfo(file).absolutePath());
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        bool number = false;
        const qint64 pid = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&number);
        if (!number || pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const ZePathKind kind = pathKind(folder.filePath(name));
        if (kind != ZePathKind::Other && kind != ZePathKind::Unreachable) // a link goes, not its target
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

// What the working file holds; *there false when it is not there (or
// cannot be read).
QByteArray workingBytes(const QString &working, bool *there = nullptr)
{
    QFile file(working);
    const QByteArray bytes = openRegularFile(file) == ZeFileOpen::Opened ? file.readAll() : QByteArray();
    if (there)
        *there = file.isOpen() && file.error() == QFileDevice::NoError;
    return bytes;
}

// Qt's writer puts every key on a line of its own after its section's
// header and ends every line with a line feed. A write cut short (a full
// disk, the file-size limit), which Qt takes for a whole one, lacks its
// end: no line feed there, or lines missing.
bool isWhole(const QByteArray &ini, int keys)
{
    if (ini.isEmpty() || !ini.endsWith('\n'))
        return ini.isEmpty() && keys == 0;
    int lines = 0;
    for (const QByteArray &line : ini.split('\n'))
        lines += !line.isEmpty() && !line.startsWith('[');
    return lines == keys;
}

// A name or value read from a damaged file that is text, not the fragment
// of another encoding (a UTF-16 file reads as NUL bytes between letters).
bool isText(const QVariant &value)
{
    const QStringList texts = value.userType() == QMetaType::QStringList ? value.toStringList()
        : value.userType() == QMetaType::QString                       ? QStringList{value.toString()}
                                                                        : QStringList();
    const QString all = texts.join(QLatin1Char(' '));
    return value.isValid() && std::none_of(all.cbegin(), all.cend(), [](QChar c) {
        const ushort u = c.unicode();
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f || u == 0xfffd;
    });
}

// ---------------------------------------------------------------- judging the user's file

// Moves the file aside; why not, when it could not be.
bool moveAside(const QString &file, QString *why)
{
    const bool moved = keepAsBad(file, why) && pathKind(file) == ZePathKind::Missing;
    if (!moved && why->isEmpty())
        *why = text("another file took its place");
    return moved;
}

// A file far larger than ours is only moved (copying gigabytes is no way
// out) and never read. The box; *refusal when it stays.
QString keepOversizedAside(const QString &file, qint64 size, QString *refusal)
{
    QString why;
    const QString bad = file + QStringLiteral(".bad");
    if (moveAside(file, &why))
        return boxText("%1 is far larger than any settings file of this program (%2 bytes); "
                       "it was kept aside as %3, and the settings start from their defaults.")
            .arg(file)
            .arg(size)
            .arg(bad);
    *refusal = text("it is far larger than any settings file of this program and could not be kept aside (%1)").arg(why);
    return boxText("%1 is far larger than any settings file of this program (%2 bytes) and "
                   "could not be kept aside as %3: %4. It stays as it is, the settings start "
                   "from their defaults, and this run's settings are not saved.")
        .arg(file)
        .arg(size)
        .arg(bad, why);
}

} // namespace

ZeSettingsRun::ZeSettingsRun() : ZeSettingsRun(true) {}

ZeSettingsRun::ZeSettingsRun(bool linked)
{
    if (!linked)
        return;
    QMutexLocker locker(&g_lock);
    m_outer = g_run;
    g_run = this;
}

ZeSettingsRun::~ZeSettingsRun()
{
    QMutexLocker locker(&g_lock);
    for (ZeSettingsRun **run = &g_run; *run; run = &(*run)->m_outer) {
        if (*run == this) {
            *run = m_outer;
            break;
        }
    }
    close();
}

void ZeSettingsRun::close()
{
    delete m_keeper;
    m_keeper = nullptr;
    if (!m_working.isEmpty() && pathKind(m_working) == ZePathKind::Regular)
        ::unlink(QFile::encodeName(m_working).constData());
    m_working.clear();
}

QString ZeSettingsRun::open(bool *stays)
{
    close();
    *stays = false;
    m_judgedFor = ZeSettings::settingsPath();
    m_refusal.clear();
    m_written.clear();
    m_saved = true;
    m_reread = false;
    QString message;
    const QString target = ZeSettings::storeFile();
    m_file = target.isEmpty() ? m_judgedFor : target;
    clearLeftovers(m_file);
    QByteArray bytes;
    const qint64 size = QFileInfo(target).size();
    if (target.isEmpty()) {
        m_refusal = saveFailureReason(m_judgedFor);
    } else if (size > ZeSettings::MaxFileSize) {
        message = keepOversizedAside(target, size, &m_refusal);
        *stays = !m_refusal.isEmpty();
    } else if (size > 0) {
        QFile file(target);
        const ZeFileOpen outcome = openRegularFile(file);
        if (outcome == ZeFileOpen::Opened)
            bytes = file.read(ZeSettings::MaxFileSize);
        if (outcome == ZeFileOpen::Failed || file.error() != QFileDevice::NoError)
            m_refusal = unreadFileReason();
        // Qt reads a line with a UTF-8 byte-order mark as damage.
        if (bytes.startsWith("\xef\xbb\xbf"))
            bytes.remove(0, 3);
    }
    QString why;
    const auto begin = [&](const QByteArray &seed) {
        m_working = makeWorkingFile(m_file, seed, &why);
        // None: Qt keeps the run's changes in memory, and what it may make
        // there later goes with the run.
        if (m_working.isEmpty() && m_refusal.isEmpty())
            m_refusal = why;
        if (m_working.isEmpty())
            m_working = workingPrefix(m_file) + QString::number(::getpid()) + QStringLiteral("-none");
        m_keeper = new QSettings(m_working, QSettings::IniFormat);
        m_written = m_whole = seed;
    };
    begin(bytes);
    // Every section is parsed here, which is where Qt finds damage.
    const QStringList keys = bytes.isEmpty() ? QStringList() : m_keeper->allKeys();
    if (m_keeper->status() != QSettings::FormatError)
        return message;

    // Lines that are no settings: the keys that are text are kept, and the
    // file as it was is moved aside before anything is written there.
    QList<QPair<QString, QVariant>> kept;
    for (const QString &key : keys) {
        const QVariant value = m_keeper->value(key);
        if (isText(key) && isText(value))
            kept.append({key, value});
    }
    close();
    begin(QByteArray());
    for (const auto &key : kept)
        m_keeper->setValue(key.first, key.second);
    m_keeper->sync();
    const QString bad = target + QStringLiteral(".bad");
    if (!moveAside(target, &why)) {
        m_refusal = text("it has lines that cannot be read as settings and could not be kept aside (%1)").arg(why);
        *stays = true;
        return boxText("%1 has lines that cannot be read as settings and could not be kept aside as "
                       "%2: %3. It stays as it is, the settings that could be read from it are used, "
                       "and this run's settings are not saved.")
            .arg(target, bad, why);
    }
    // Written in its place at once (a link there leads to it again); should
    // that fail, the run's next save tries again and tells.
    const QByteArray ini = workingBytes(m_working);
    m_written = m_whole = ini;
    m_saved = isWhole(ini, m_keeper->allKeys().size()) && saveBytes(target, ini, ZeLinks::Refuse);
    return boxText("%1 has lines that cannot be read as settings; it was kept aside as %2, and the "
                   "settings that could be read from it are kept.")
        .arg(target, bad);
}

void ZeSettingsRun::keepWorking()
{
    const QByteArray name = QFile::encodeName(m_working);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 && errno == ENOENT) {
        // Gone: made again as Qt last wrote it whole, so that Qt reads it
        // again and puts its changes not yet written on top, rather than
        // write those alone.
        m_reread = makeNew(m_working, m_whole) != 0;
    } else if (m_reread && S_ISREG(st.st_mode)) {
        // Qt's last write failed, and it may have read the file as missing
        // then: a new time makes it read the file again.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        m_reread = ::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0;
    }
}

bool ZeSettings::event(QEvent *event)
{
    // Qt's own deferred write would go past the checks of save().
    return event->type() == QEvent::UpdateRequest || QSettings::event(event);
}

ZeSettings::ZeSettings() : ZeSettings(choose()) {}

ZeSettings::ZeSettings(const Choice &choice)
    : QSettings(choice.working, QSettings::IniFormat), m_run(choice.run), m_refusal(choice.refusal)
{
}

ZeSettings::Choice ZeSettings::choose()
{
    Choice choice;
    QString file, message;
    bool stays = false;
    {
        QMutexLocker locker(&g_lock);
        ZeSettingsRun *run = g_run;
        if (!run) {
            if (!g_implicit)
                g_implicit = new ZeSettingsRun(false);
            run = g_implicit;
            // Kept for changes the user's file could not take: while that
            // file itself is refused, it is judged anew each time.
            if (run->m_stores == 0 && !run->m_refusal.isEmpty())
                run->m_judgedFor.clear();
            ++run->m_stores;
        }
        if (run->m_judgedFor != settingsPath())
            message = run->open(&stays);
        else
            run->keepWorking();
        choice = {run, run->m_working, run->m_refusal};
        file = run->m_file;
    }
    // Told unlocked: a box runs an event loop, and a store made from there
    // finds the judgement made. A file that stays gets its one report of
    // the run here: its failed saves say no more.
    if (!message.isEmpty())
        reportFileProblem(boxText("Settings error"), message, stays ? file : QString());
    // Qt's own writers of the user's file take their lock beside it.
    if (choice.refusal.isEmpty())
        choice.refusal = removeStaleLockFile(file + QStringLiteral(".lock"));
    return choice;
}

ZeSettings::~ZeSettings()
{
    if (unsaved())
        save();
    ZeSettingsRun *gone = nullptr;
    {
        QMutexLocker locker(&g_lock);
        // It stays while it holds what the user's file could not take.
        if (m_run == g_implicit && --m_run->m_stores == 0 && m_run->m_refusal.isEmpty() && m_run->m_saved
            && workingBytes(m_run->m_working) == m_run->m_written) {
            gone = g_implicit;
            g_implicit = nullptr;
        }
    }
    delete gone;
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

bool ZeSettings::unsaved()
{
    QMutexLocker locker(&g_lock);
    m_run->keepWorking();
    sync();
    return status() == QSettings::AccessError || !m_run->m_saved || workingBytes(fileName()) != m_run->m_written;
}

bool ZeSettings::save()
{
    QString failure, file;
    {
        QMutexLocker locker(&g_lock);
        ZeSettingsRun &run = *m_run;
        file = run.m_file;
        run.keepWorking();
        for (int attempt = 0; failure.isEmpty(); ++attempt) {
            sync();
            const auto qtFailure = [&](qint64 bytes) {
                const int error = repeatedWriteError(run.m_file, bytes);
                return error ? saveErrorReason(error, run.m_file) : saveFailureReason(run.m_file, bytes);
            };
            bool there = false;
            const QByteArray ini = workingBytes(fileName(), &there);
            if (status() == QSettings::AccessError || !there) {
                run.m_reread = true;
                failure = m_refusal.isEmpty() ? qtFailure(ini.size() + 1) : m_refusal;
            } else if (!m_refusal.isEmpty()) {
                failure = m_refusal;
            } else if (run.m_saved && ini == run.m_written) {
                return true;
            } else if (!isWhole(ini, allKeys().size())) {
                failure = qtFailure(ini.size() + 1);
                // Cut short: Qt's copy in memory is whole, and a key set
                // again makes it write that once more.
                const QStringList keys = allKeys();
                const auto key = std::find_if(keys.cbegin(), keys.cend(), [&](const QString &k) { return value(k).isValid(); });
                if (attempt == 0 && key != keys.cend()) {
                    setValue(*key, value(*key));
                    failure.clear();
                }
            } else {
                run.m_whole = ini;
                // Qt's own writers of the user's file take this lock; one
                // that cannot be made at all leaves the write to tell why.
                QLockFile lock(run.m_file + QStringLiteral(".lock"));
                if (!lock.tryLock(kLockWaitMs) && lock.error() == QLockFile::LockFailedError)
                    failure = text("another program holds its lock file %1").arg(run.m_file + QStringLiteral(".lock"));
                else if (saveBytes(run.m_file, ini, ZeLinks::FollowToRegular, &failure)) {
                    run.m_written = ini;
                    run.m_saved = true;
                    return true;
                }
                if (failure.isEmpty())
                    failure = saveFailureReason(run.m_file, ini.size());
            }
        }
    }
    reportSaveFailure(file, failure);
    return false;
}
