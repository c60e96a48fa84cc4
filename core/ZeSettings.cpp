#include "core/ZeSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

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

// ---------------------------------------------------------------- private files

// A folder of this process only, removed at exit: the run's own copy of
// the settings (when the user's file may not be written), and the files
// through which Qt's INI reader and writer do their work.
QString privateFolder()
{
    static QMutex lock;
    static std::unique_ptr<QTemporaryDir> folder;
    QMutexLocker locker(&lock);
    if (!folder)
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ulmisynth-settings-XXXXXX"));
    return folder->isValid() ? folder->path() : QString();
}

// A name in that folder that this process has never used.
QString uniqueName(const QString &folder, const char *what)
{
    static std::atomic<quint64> count{0};
    return folder + QLatin1Char('/') + QLatin1String(what) + QLatin1Char('-') + QString::number(++count);
}

// ---------------------------------------------------------------- Qt's INI reader and writer

struct IniRead
{
    QSettings::SettingsMap keys;
    bool read = false;    // false: the file could not be read at all
    bool damaged = false; // lines that are no settings (Qt's format error)
};

// The INI file at source, read by Qt's own reader. Qt keeps what it read
// of a file by its name for the rest of the process and reads it again only
// when its size or time changed, so the reading goes through a link of a
// name never used before, taken away once read (then Qt keeps nothing of
// it). fresh: no other way is good enough (else source is read by its own
// name when no link can be made).
IniRead readIni(const QString &source, bool fresh)
{
    IniRead result;
    const QString folder = privateFolder();
    const QString alias = folder.isEmpty() ? QString() : uniqueName(folder, "read");
    const bool linked = !alias.isEmpty()
        && ::symlink(QFile::encodeName(source).constData(), QFile::encodeName(alias).constData()) == 0;
    const QString path = linked ? alias : source;
    if ((fresh && !linked) || !QFileInfo::exists(path))
        return result;
    {
        QSettings ini(path, QSettings::IniFormat);
        // Every section is parsed here, which is where Qt finds damage.
        const QStringList keys = ini.allKeys();
        for (const QString &key : keys)
            result.keys.insert(key, ini.value(key));
        result.read = ini.status() != QSettings::AccessError;
        result.damaged = ini.status() == QSettings::FormatError;
        if (linked) {
            QFile::remove(alias);
            ini.sync(); // finds nothing there: Qt forgets it
        }
    }
    return result;
}

// The file that QFile has open, by a name of its own (the same file, even if
// another took its name since).
QString openedSource(const QFileDevice &file)
{
    const QString own = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    return file.handle() >= 0 && QFileInfo::exists(own) ? own : file.fileName();
}

// At least a line of name and value for every key: enough to tell whether
// the file had to grow past a file-size limit.
qint64 lineEstimate(const QSettings::SettingsMap &keys)
{
    qint64 bytes = 0;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        bytes += it.key().section(QLatin1Char('/'), -1).size() + it.value().toString().size() + 2;
    return bytes;
}

// Qt's INI text for keys, made by Qt's own writer in a file of the private
// folder. That writer takes a write cut short for a whole one, so the text
// counts only once it is proven whole: Qt writes one line per key and ends
// every line with a line feed, and the only fault of a cut write is that the
// end is missing, so a text that ends with a line feed and reads back with
// every key is whole. False otherwise (*text then holds what reached the
// disk), or when no such file can be made.
bool iniText(const QSettings::SettingsMap &keys, QByteArray *text)
{
    text->clear();
    if (keys.isEmpty())
        return true;
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return false;
    const QString path = uniqueName(folder, "write");
    bool whole = false;
    {
        QSettings ini(path, QSettings::IniFormat);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        QFile file(path);
        if (ini.status() == QSettings::NoError && file.open(QIODevice::ReadOnly))
            *text = file.readAll();
        file.close();
        if (text->endsWith('\n')) {
            const IniRead back = readIni(path, true);
            whole = back.read && !back.damaged && back.keys.keys() == keys.keys();
        }
        // Gone before the store goes, so that Qt keeps nothing of it (of a
        // file it never wrote it keeps nothing anyway).
        QFile::remove(path);
        if (ini.status() == QSettings::NoError)
            ini.sync();
    }
    return whole;
}

// ---------------------------------------------------------------- the stores' format

// The user's settings stay in Qt's INI format, read and merged by Qt as
// ever (a write under its lock file, after reading the file again); only
// the bytes go through these two. The write goes into Qt's own save file,
// and Qt puts that in the old file's place only when every byte went.

// Files whose last read failed: Qt then knows none of their keys, and a
// write would keep only the new ones.
QMutex g_unreadLock;
QSet<QString> g_unread;

// What a write came to, for the save() that asked for it.
struct WriteRecord
{
    bool tried = false;
    bool written = false;
    QByteArray text;   // what the file is to hold now
    qint64 bytes = -1; // how large it was to become
};
// The record of the save() under way on this thread, if any. A plain
// pointer: a save at exit() comes after the thread's own objects are gone.
thread_local WriteRecord *t_write = nullptr;

bool readSettings(QIODevice &device, QSettings::SettingsMap &keys)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    // Never through the file's own name: Qt is reading it by that name now,
    // and a second store of that name would wait for this one.
    IniRead read;
    if (file) {
        const QString source = openedSource(*file);
        if (source != file->fileName())
            read = readIni(source, false);
        QMutexLocker locker(&g_unreadLock);
        if (read.read)
            g_unread.remove(file->fileName());
        else
            g_unread.insert(file->fileName());
    }
    // Damage is judged once a run, where the file is set aside; the keys
    // that could be read count.
    keys = read.keys;
    return read.read;
}

bool writeSettings(QIODevice &device, const QSettings::SettingsMap &keys)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    bool known = false;
    if (file) {
        QMutexLocker locker(&g_unreadLock);
        known = !g_unread.contains(file->fileName());
    }
    QByteArray text;
    const bool whole = known && iniText(keys, &text);
    const bool written = whole && writeAllBytes(*file, text);
    if (WriteRecord *record = t_write) {
        record->tried = true;
        record->written = written;
        record->text = written ? text : QByteArray();
        // A text cut short was to be longer than what reached the disk.
        record->bytes = whole ? text.size() : std::max(lineEstimate(keys), qint64(text.size()) + 1);
    }
    return written;
}

QSettings::Format settingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readSettings, writeSettings);
    return format;
}

// True when the file at path holds text and nothing else.
bool holds(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return openRegularFile(file) == ZeFileOpen::Opened && file.read(text.size() + 1) == text;
}

// What the user's file held, as the run's own copy starts from it.
QSettings::SettingsMap storedKeys(const QString &path)
{
    QSettings::SettingsMap keys;
    if (!QFileInfo(path).isFile())
        return keys;
    // Reading takes no lock: only a write with changes does.
    const QSettings from(path, settingsFormat());
    for (const QString &key : from.allKeys())
        keys.insert(key, from.value(key));
    return keys;
}

// The runs, the newest first.
QMutex g_runLock;
ZeSettingsRun *g_run = nullptr;
// The copy of a process that has no run open.
QString g_processCopy;

// ---------------------------------------------------------------- judging the file

// What judging the file came to.
struct SetAside
{
    QString message;             // the user's box; empty: nothing to tell
    QString refusal;             // why the user's file is not written this run
    QSettings::SettingsMap kept; // what the run's own copy starts from then
    bool moved = false;          // the file went, and its path is found anew
    bool stays = false;          // it is still there: the box is its one report
};

QString boxText(const char *source)
{
    return QCoreApplication::translate("ZeSettings", source);
}

// Moves the file at user aside; why not, when it could not be.
bool moveAside(const QString &user, QString *why)
{
    const bool moved = keepAsBad(user, why) && pathKind(user) == ZePathKind::Missing;
    if (!moved && why->isEmpty())
        *why = text("another file took its place");
    return moved;
}

// Moves a settings file far larger than ours aside, so that nothing reads
// it, and words the box that tells the user either way.
SetAside keepOversizedAside(const QString &user, qint64 size)
{
    // Moved only: copying gigabytes would be no way out, and a copy would
    // leave the file in its place, to be read.
    QString why;
    const QString bad = user + QStringLiteral(".bad");
    SetAside aside;
    if (moveAside(user, &why)) {
        aside.message = boxText("%1 is far larger than any settings file of this program (%2 bytes); "
                                "it was kept aside as %3, and the settings start from their defaults.")
                            .arg(user)
                            .arg(size)
                            .arg(bad);
        aside.moved = true;
        return aside;
    }
    aside.message = boxText("%1 is far larger than any settings file of this program (%2 bytes) and "
                            "could not be kept aside as %3: %4. It stays as it is, the settings start "
                            "from their defaults, and this run's settings are not saved.")
                        .arg(user)
                        .arg(size)
                        .arg(bad, why);
    aside.refusal =
        text("it is far larger than any settings file of this program and could not be kept aside (%1)").arg(why);
    aside.stays = true;
    return aside;
}

// Moves a settings file with lines that are no settings aside, as it is,
// and writes what could be read of it in its place before any store reads
// or writes there.
SetAside keepDamagedAside(const QString &user, const QSettings::SettingsMap &keys)
{
    QString why;
    const QString bad = user + QStringLiteral(".bad");
    SetAside aside;
    aside.kept = keys;
    if (!moveAside(user, &why)) {
        aside.message = boxText("%1 has lines that cannot be read as settings and could not be kept aside as "
                                "%2: %3. It stays as it is, the settings that could be read from it are used, "
                                "and this run's settings are not saved.")
                            .arg(user, bad, why);
        aside.refusal =
            text("it has lines that cannot be read as settings and could not be kept aside (%1)").arg(why);
        aside.stays = true;
        return aside;
    }
    aside.moved = true;
    aside.message = boxText("%1 has lines that cannot be read as settings; it was kept aside as %2, and the "
                            "settings that could be read from it are kept.")
                        .arg(user, bad);
    QByteArray ini;
    const bool whole = iniText(keys, &ini);
    if (keys.isEmpty() || (whole && saveBytes(user, ini, ZeLinks::Refuse)))
        return aside;
    // The run keeps them in its own copy, and its saves tell the failure.
    aside.refusal = saveFailureReason(user, whole ? ini.size() : std::max(lineEstimate(keys), qint64(ini.size()) + 1));
    return aside;
}

// Judges the settings file at path (user: its place, which may hold a link
// to it): what is done about it, and what the user is told.
SetAside judge(const QString &user, const QString &path)
{
    if (path.isEmpty())
        return SetAside();
    const qint64 size = QFileInfo(path).size();
    if (size > ZeSettings::MaxFileSize)
        return keepOversizedAside(user, size);
    if (size == 0)
        return SetAside();
    QFile file(path);
    if (openRegularFile(file) != ZeFileOpen::Opened)
        return SetAside(); // the stores find it unreadable
    const IniRead read = readIni(openedSource(file), false);
    file.close();
    return read.damaged ? keepDamagedAside(user, read.keys) : SetAside();
}

} // namespace

ZeSettings::ZeSettings() : ZeSettings(choose()) {}

ZeSettings::ZeSettings(const Choice &choice)
    : QSettings(choice.used, settingsFormat()), m_file(choice.file), m_refusal(choice.refusal)
{
}

ZeSettings::Choice ZeSettings::choose()
{
    QString path = storeFile();
    const Verdict judged = verdict(&path);
    if (!judged.refusal.isEmpty())
        return {runCopy([&] { return judged.kept; }), path.isEmpty() ? settingsPath() : path, judged.refusal};
    if (path.isEmpty())
        return {runCopy(nullptr), settingsPath(), saveFailureReason(settingsPath())};
    // Qt takes its lock beside the file it writes, the link's target.
    const QString refusal = removeStaleLockFile(path + QStringLiteral(".lock"));
    if (!refusal.isEmpty())
        return {runCopy([&] { return storedKeys(path); }), path, refusal};
    return {path, path, QString()};
}

// A settings file of this run only, seeded once: the program works as
// usual, and nothing reaches the user's file.
QString ZeSettings::runCopy(const std::function<QSettings::SettingsMap()> &seed)
{
    QMutexLocker locker(&g_runLock);
    QString &copy = g_run ? g_run->m_copy : g_processCopy;
    if (copy.isEmpty()) {
        const QString folder = privateFolder();
        if (folder.isEmpty())
            return QString();
        copy = uniqueName(folder, "copy") + QStringLiteral(".ini");
        const QSettings::SettingsMap keys = seed ? seed() : QSettings::SettingsMap();
        QSettings to(copy, settingsFormat());
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            to.setValue(it.key(), it.value());
    }
    return copy;
}

ZeSettings::Verdict ZeSettings::verdict(QString *path)
{
    const QString user = settingsPath();
    SetAside aside;
    {
        QMutexLocker locker(&g_runLock);
        ZeSettingsRun *run = g_run;
        if (run && run->m_judgedFor == user)
            return run->m_verdict;
        aside = judge(user, *path);
        if (run) {
            run->m_judgedFor = user;
            run->m_verdict = {aside.refusal, aside.kept};
            run->m_copy.clear(); // a copy of another file's settings
        }
    }
    // Told unlocked: a box runs an event loop, and a store made from there
    // finds the judgement made. A store made while the program ends (after
    // a signal, say) opens no box that waits for a click. A file that stays
    // gets its one report of the run here: its failed saves say no more.
    if (!aside.message.isEmpty())
        reportFileProblem(boxText("Settings error"), aside.message, aside.stays ? *path : QString());
    if (aside.moved)
        *path = storeFile();
    return {aside.refusal, aside.kept};
}

ZeSettingsRun::ZeSettingsRun()
{
    QMutexLocker locker(&g_runLock);
    m_outer = g_run;
    g_run = this;
}

ZeSettingsRun::~ZeSettingsRun()
{
    QMutexLocker locker(&g_runLock);
    for (ZeSettingsRun **run = &g_run; *run; run = &(*run)->m_outer) {
        if (*run == this) {
            *run = m_outer;
            break;
        }
    }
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
    WriteRecord write;
    t_write = &write;
    sync();
    t_write = nullptr;
    // Qt's status keeps the first trouble of the store, long gone or not:
    // what counts is this write, and that the file holds it now. Nothing
    // written: nothing was to be, unless Qt could not get as far.
    if (write.tried ? write.written && holds(m_file, write.text) : status() != QSettings::AccessError)
        return true;
    qint64 bytes = write.bytes;
    if (!write.tried) {
        QSettings::SettingsMap keys;
        for (const QString &key : allKeys())
            keys.insert(key, value(key));
        bytes = lineEstimate(keys);
    }
    reportSaveFailure(m_file, saveFailureReason(m_file, bytes));
    return false;
}
