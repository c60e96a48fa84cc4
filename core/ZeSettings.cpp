#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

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

// Removes a stale lock file at the store's lock path, so that a save does
// not wait there, and answers why it would wait all the same (empty when
// it would not). Qt's writers (the save takes their lock too) make the
// lock with an exclusive create and wait as long as the file is there; one it takes for stale it clears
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

// The user's file as a store reads it: its settings into *settings, false
// when it has lines that are no settings, of which only the keys that are
// text are kept (the rest is read as another encoding's fragments).
bool readSettings(const QByteArray &bytes, ZeIniText::Map *settings)
{
    settings->clear();
    if (ZeIniText::read(bytes, settings))
        return true;
    for (auto key = settings->begin(); key != settings->end();) {
        if (isText(key.key()) && isText(key->value))
            ++key;
        else
            key = settings->erase(key);
    }
    return false;
}

// What a read of the user's file at target found.
enum class Found { Bytes, Missing, TooLarge, Unreadable };

// Reads the user's file at target: a regular file no larger than a store
// reads, opened without waiting (a FIFO swapped in is never opened).
// Anything else at target is the writer's to refuse: read as Missing.
Found readFile(const QString &target, QByteArray *bytes, qint64 *size = nullptr)
{
    bytes->clear();
    QFile file(target);
    const ZeFileOpen outcome = openRegularFile(file);
    if (outcome == ZeFileOpen::Missing || outcome == ZeFileOpen::NotRegular)
        return Found::Missing;
    if (outcome == ZeFileOpen::Failed)
        return Found::Unreadable;
    if (size)
        *size = file.size();
    if (file.size() > ZeSettings::MaxFileSize)
        return Found::TooLarge;
    *bytes = file.read(ZeSettings::MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return Found::Unreadable;
    return bytes->size() > ZeSettings::MaxFileSize ? Found::TooLarge : Found::Bytes;
}

// Makes the missing folders down to folder, for the user alone (as a
// desktop makes its own): 0, or the error of the one that could not be
// made. Something else in the way is the writer's to tell.
int makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::stat(path.constData(), &st) == 0 || errno != ENOENT)
        return 0;
    const QString up = QFileInfo(folder).absolutePath();
    if (up != folder) {
        if (const int error = makeFolders(up))
            return error;
    }
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST ? 0 : errno;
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

// A file with lines that are no settings is moved aside before anything
// is written in its place. The box; *refusal when it stays.
QString keepDamagedAside(const QString &file, QString *refusal)
{
    QString why;
    const QString bad = file + QStringLiteral(".bad");
    if (moveAside(file, &why))
        return boxText("%1 has lines that cannot be read as settings; it was kept aside as %2, and the "
                       "settings that could be read from it are kept.")
            .arg(file, bad);
    *refusal = text("it has lines that cannot be read as settings and could not be kept aside (%1)").arg(why);
    return boxText("%1 has lines that cannot be read as settings and could not be kept aside as "
                   "%2: %3. It stays as it is, the settings that could be read from it are used, "
                   "and this run's settings are not saved.")
        .arg(file, bad, why);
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
}

QString ZeSettingsRun::open(bool *stays)
{
    *stays = false;
    m_judgedFor = ZeSettings::settingsPath();
    m_refusal.clear();
    m_settings.clear();
    m_changes.clear();
    m_written.clear();
    m_saved = true;
    const QString target = ZeSettings::storeFile();
    m_file = target.isEmpty() ? m_judgedFor : target;
    if (target.isEmpty()) {
        m_refusal = saveFailureReason(m_judgedFor);
        return QString();
    }
    qint64 size = 0;
    switch (readFile(target, &m_written, &size)) {
    case Found::Missing:
        return QString();
    case Found::Unreadable:
        m_refusal = unreadFileReason();
        return QString();
    case Found::TooLarge: {
        const QString message = keepOversizedAside(target, size, &m_refusal);
        *stays = !m_refusal.isEmpty();
        return message;
    }
    case Found::Bytes:
        break;
    }
    if (readSettings(m_written, &m_settings))
        return QString();
    const QString message = keepDamagedAside(target, &m_refusal);
    *stays = !m_refusal.isEmpty();
    if (*stays)
        return message;
    // Written in its place at once (a link there leads to it again); should
    // that fail, the run's next save tries again and tells.
    const QByteArray ini = ZeIniText::write(m_settings);
    m_saved = saveBytes(target, ini, ZeLinks::Refuse);
    m_written = m_saved ? ini : QByteArray();
    return message;
}

const ZeIniText::Value *ZeSettingsRun::find(const QString &key) const
{
    const auto change = m_changes.constFind(key);
    if (change != m_changes.cend())
        return change->removed ? nullptr : &change->value;
    const auto kept = m_settings.constFind(key);
    return kept != m_settings.cend() ? &kept.value() : nullptr;
}

ZeIniText::Map ZeSettingsRun::merged(const ZeIniText::Map &base) const
{
    ZeIniText::Map result = base;
    for (auto change = m_changes.cbegin(); change != m_changes.cend(); ++change) {
        const auto there = result.find(change.key());
        if (change->removed) {
            if (there != result.end())
                result.erase(there);
        } else {
            result.insert(change.key(), change->value);
        }
    }
    return result;
}

ZeSettings::ZeSettings()
{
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
        m_run = run;
        m_refusal = run->m_refusal;
        file = run->m_file;
    }
    // Told unlocked: a box runs an event loop, and a store made from there
    // finds the judgement made. A file that stays gets its one report of
    // the run here: its failed saves say no more.
    if (!message.isEmpty())
        reportFileProblem(boxText("Settings error"), message, stays ? file : QString());
    // Qt's own writers of the user's file take their lock beside it.
    if (m_refusal.isEmpty())
        m_refusal = removeStaleLockFile(file + QStringLiteral(".lock"));
}

ZeSettings::~ZeSettings()
{
    if (unsaved())
        save();
    ZeSettingsRun *gone = nullptr;
    {
        QMutexLocker locker(&g_lock);
        // It stays while it holds what the user's file could not take.
        if (m_run == g_implicit && --m_run->m_stores == 0 && m_run->m_refusal.isEmpty() && !m_run->unsaved()) {
            gone = g_implicit;
            g_implicit = nullptr;
        }
    }
    delete gone;
}

QVariant ZeSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&g_lock);
    const ZeIniText::Value *found = m_run->find(ZeIniText::normalizedKey(key));
    return found ? found->value : defaultValue;
}

void ZeSettings::setValue(const QString &key, const QVariant &value)
{
    const QString name = ZeIniText::normalizedKey(key);
    if (name.isEmpty())
        return;
    QMutexLocker locker(&g_lock);
    ZeSettingsRun::Change &change = m_run->m_changes[name];
    change.value = ZeIniText::Value();
    change.value.value = value;
    change.removed = false;
}

bool ZeSettings::contains(const QString &key) const
{
    QMutexLocker locker(&g_lock);
    return m_run->find(ZeIniText::normalizedKey(key)) != nullptr;
}

void ZeSettings::remove(const QString &key)
{
    const QString name = ZeIniText::normalizedKey(key);
    const QString below = name + QLatin1Char('/');
    const auto within = [&](const QString &k) { return name.isEmpty() || k == name || k.startsWith(below); };
    QMutexLocker locker(&g_lock);
    // What only the run had goes; what the file has is taken out of it.
    for (auto change = m_run->m_changes.begin(); change != m_run->m_changes.end();)
        change = within(change.key()) ? m_run->m_changes.erase(change) : std::next(change);
    for (auto kept = m_run->m_settings.cbegin(); kept != m_run->m_settings.cend(); ++kept) {
        if (within(kept.key()))
            m_run->m_changes[kept.key()].removed = true;
    }
}

void ZeSettings::clear()
{
    remove(QString());
}

QStringList ZeSettings::allKeys() const
{
    QMutexLocker locker(&g_lock);
    return m_run->merged(m_run->m_settings).keys();
}

QString ZeSettings::fileName() const
{
    QMutexLocker locker(&g_lock);
    return m_run->m_file;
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

QVariant ZeSettings::valueBeforeStore(const QString &key)
{
    const QString name = ZeIniText::normalizedKey(key);
    {
        QMutexLocker locker(&g_lock);
        const ZeSettingsRun *run = g_run ? g_run : g_implicit;
        if (run && run->m_judgedFor == settingsPath()) {
            const ZeIniText::Value *found = run->find(name);
            return found ? found->value : QVariant();
        }
    }
    QByteArray bytes;
    ZeIniText::Map settings;
    const QString target = storeFile();
    if (!target.isEmpty() && readFile(target, &bytes) == Found::Bytes)
        readSettings(bytes, &settings);
    return settings.value(name).value;
}

bool ZeSettingsRun::unsaved() const
{
    // Values set again as they were change nothing to save.
    return !m_saved || (!m_changes.isEmpty() && ZeIniText::write(merged(m_settings)) != m_written);
}

bool ZeSettings::unsaved() const
{
    QMutexLocker locker(&g_lock);
    return m_run->unsaved();
}

bool ZeSettings::save()
{
    QString failure, file, message;
    {
        QMutexLocker locker(&g_lock);
        ZeSettingsRun &run = *m_run;
        file = run.m_file;
        if (!m_refusal.isEmpty()) {
            failure = m_refusal;
        } else if (!run.unsaved()) {
            run.m_changes.clear();
            return true;
        } else {
            // Qt's own writers of the user's file take this lock; one that
            // cannot be made at all leaves the write to tell why.
            QLockFile lock(file + QStringLiteral(".lock"));
            if (!lock.tryLock(kLockWaitMs) && lock.error() == QLockFile::LockFailedError) {
                failure = text("another program holds its lock file %1").arg(file + QStringLiteral(".lock"));
            } else {
                // The file as it is now: what the user changed meanwhile
                // stays, under the run's own changes.
                QByteArray now;
                ZeIniText::Map base = run.m_settings;
                bool damaged = false;
                switch (readFile(file, &now)) {
                case Found::Missing: // the run's own settings, all of them
                    break;
                case Found::Unreadable:
                    failure = unreadFileReason();
                    break;
                case Found::TooLarge:
                    failure = text("a file far larger than any settings file of this program took its place");
                    break;
                case Found::Bytes:
                    if (now != run.m_written)
                        damaged = !readSettings(now, &base);
                    break;
                }
                // Lines that are no settings came in meanwhile: kept aside as
                // at the start, before anything is written in their place.
                if (failure.isEmpty() && damaged) {
                    message = keepDamagedAside(file, &failure);
                    now.clear();
                }
                const ZeIniText::Map settings = run.merged(base);
                const QByteArray ini = ZeIniText::write(settings);
                if (!failure.isEmpty()) {
                } else if (ini.size() > MaxFileSize) {
                    failure = text("it would be %1 bytes long, more than the %2 bytes a settings file of this "
                                   "program may have")
                                  .arg(ini.size())
                                  .arg(MaxFileSize);
                } else if (const int error = ini == now ? 0 : makeFolders(QFileInfo(file).absolutePath())) {
                    failure = saveErrorReason(error, file);
                } else if (ini == now || saveBytes(file, ini, ZeLinks::FollowToRegular, &failure)) {
                    run.m_settings = settings;
                    run.m_changes.clear();
                    run.m_written = ini;
                    run.m_saved = true;
                } else if (failure.isEmpty()) {
                    failure = saveFailureReason(file, ini.size());
                }
            }
        }
    }
    if (!message.isEmpty())
        reportFileProblem(boxText("Settings error"), message, failure.isEmpty() ? QString() : file);
    if (failure.isEmpty())
        return true;
    reportSaveFailure(file, failure);
    return false;
}
