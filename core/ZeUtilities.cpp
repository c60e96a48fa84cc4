#include "core/ZeUtilities.h"

#include "core/ZeSaveReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString applicationDir()
{
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath();
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool ensureDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path);
}

ZeFileOpen openRegularFile(QFile &file, QIODevice::OpenMode mode, int *error)
{
    if (error)
        *error = 0;
    const QString name = file.fileName();
    if (name.isEmpty())
        return ZeFileOpen::Missing;
    if (name.startsWith(QLatin1Char(':'))) {
        if (!file.exists())
            return ZeFileOpen::Missing;
        return file.open(mode) ? ZeFileOpen::Opened : ZeFileOpen::Failed;
    }
#ifdef Q_OS_UNIX
    // A look first, non-blocking, so a FIFO without a writer opens at once;
    // its type is taken from the open file itself.
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        if (error)
            *error = why;
        return (why == ENOENT || why == ENOTDIR) ? ZeFileOpen::Missing : ZeFileOpen::Failed;
    }
    struct stat seen;
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        ::close(fd);
        return ZeFileOpen::NotRegular;
    }
    // Then the open by name, so the file keeps its name. The look stays open
    // meanwhile, so its inode cannot be freed and given to another file: the
    // file opened must be the very one looked at, not one swapped in.
    runReadOpenHook(name);
    const bool opened = file.open(mode);
    struct stat now;
    const bool same = opened && ::fstat(file.handle(), &now) == 0 && now.st_dev == seen.st_dev
                      && now.st_ino == seen.st_ino;
    ::close(fd);
    if (!same) {
        if (opened)
            file.close();
        return ZeFileOpen::Failed;
    }
    return ZeFileOpen::Opened;
#else
    const QFileInfo info(name);
    if (!info.exists())
        return ZeFileOpen::Missing;
    if (!info.isFile())
        return ZeFileOpen::NotRegular;
    return file.open(mode) ? ZeFileOpen::Opened : ZeFileOpen::Failed;
#endif
}

ZePathKind pathKind(const QString &path, int *error)
{
    if (error)
        *error = 0;
    if (path.isEmpty())
        return ZePathKind::Missing;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return ZePathKind::Missing;
        if (error)
            *error = errno;
        return ZePathKind::Unreachable;
    }
    if (S_ISREG(st.st_mode))
        return ZePathKind::Regular;
    if (!S_ISLNK(st.st_mode))
        return ZePathKind::Other;
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return ZePathKind::DanglingLink;
        if (error)
            *error = errno;
        return ZePathKind::Unreachable;
    }
    return S_ISREG(st.st_mode) ? ZePathKind::LinkToRegular : ZePathKind::LinkToOther;
#else
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QFileInfo to(info.symLinkTarget());
        if (!to.exists())
            return ZePathKind::DanglingLink;
        return to.isFile() ? ZePathKind::LinkToRegular : ZePathKind::LinkToOther;
    }
    if (!info.exists())
        return ZePathKind::Missing;
    return info.isFile() ? ZePathKind::Regular : ZePathKind::Other;
#endif
}

namespace {
// Why a file is not written; the texts may end up in a message box.
QString writeReason(const char *text)
{
    return QCoreApplication::translate("ZeFileWrite", text);
}

void giveReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// A save given up: nothing of it replaces the old file.
void discard(QSaveFile &file)
{
    file.cancelWriting();
    file.commit(); // fails, and takes the temporary file away
}

// The reasons are phrases that fit into a longer message; alone (an error
// string of a file) they stand as a sentence.
QString sentence(const QString &phrase)
{
    if (phrase.isEmpty())
        return phrase;
    return phrase.left(1).toUpper() + phrase.mid(1) + QLatin1Char('.');
}

const char *const kNoName = QT_TRANSLATE_NOOP("ZeFileWrite", "No file name.");
const char *const kNoNamePhrase = QT_TRANSLATE_NOOP("ZeFileWrite", "there is no file name");
const char *const kLinkThere =
    QT_TRANSLATE_NOOP("ZeFileWrite", "a symbolic link is in the file's place; it is not written through");
const char *const kNotRegular = QT_TRANSLATE_NOOP(
    "ZeFileWrite", "something other than a regular file (a folder, a FIFO or a device) is in the file's place");
const char *const kLinkToNothing =
    QT_TRANSLATE_NOOP("ZeFileWrite", "the symbolic link in the file's place leads to no file");
const char *const kLinkToOther = QT_TRANSLATE_NOOP(
    "ZeFileWrite", "the symbolic link in the file's place leads to something other than a regular file");
const char *const kSwapped =
    QT_TRANSLATE_NOOP("ZeFileWrite", "The file was replaced by something else while it was being saved.");
const char *const kSwappedPhrase =
    QT_TRANSLATE_NOOP("ZeFileWrite", "the file was replaced by something else while it was being saved");
const char *const kUnreachable = QT_TRANSLATE_NOOP("ZeFileWrite", "the file cannot be reached: %1");
const char *const kHardLink = QT_TRANSLATE_NOOP(
    "ZeFileWrite", "a hard link is in the file's place (the file has other names too); it is not written through");
} // namespace

QString readRefusal(ZeFileOpen outcome, int error)
{
    switch (outcome) {
    case ZeFileOpen::Opened:
        return QString();
    case ZeFileOpen::Missing:
        return QCoreApplication::translate("ZeFileRead", "The file is not there.");
    case ZeFileOpen::NotRegular:
        return sentence(writeReason(kNotRegular)); // one wording, whichever way the file is used
    case ZeFileOpen::Failed:
        break;
    }
    if (error == EACCES || error == EPERM)
        return QCoreApplication::translate("ZeFileRead", "Reading the file is not permitted.");
    return QCoreApplication::translate("ZeFileRead", "The file cannot be opened.");
}

QString pathKindReason(ZePathKind kind, ZeLinks links, int error)
{
    switch (kind) {
    case ZePathKind::Missing:
    case ZePathKind::Regular:
        return QString();
    case ZePathKind::Other:
        return writeReason(kNotRegular);
    case ZePathKind::Unreachable:
        return writeReason(kUnreachable).arg(QString::fromLocal8Bit(std::strerror(error)));
    case ZePathKind::LinkToRegular:
    case ZePathKind::DanglingLink:
    case ZePathKind::LinkToOther:
        break;
    }
    if (links == ZeLinks::Refuse)
        return writeReason(kLinkThere);
    if (kind == ZePathKind::DanglingLink)
        return writeReason(kLinkToNothing);
    if (kind == ZePathKind::LinkToOther)
        return writeReason(kLinkToOther);
    return QString();
}

namespace {
// checkWriteTarget's look, its refusal as a phrase (empty when path may be
// written).
QString targetRefusal(const QString &path, ZeLinks links, QString *target)
{
    if (path.isEmpty())
        return writeReason(kNoNamePhrase);
    int error = 0;
    const ZePathKind kind = pathKind(path, &error);
    // The look's own error, a file in the way of the folder named.
    if (kind == ZePathKind::Unreachable)
        return saveErrorReason(error, path);
    const QString refusal = pathKindReason(kind, links, error);
    if (!refusal.isEmpty())
        return refusal;
    QString to = path;
    if (kind == ZePathKind::LinkToRegular) {
        // Every link on the way resolved, so the save's own look at the
        // path finds a plain file and follows nothing.
        to = QFileInfo(path).canonicalFilePath();
        if (to.isEmpty())
            return writeReason(kLinkToNothing);
    }
    if (target)
        *target = to;
    return QString();
}
} // namespace

bool checkWriteTarget(const QString &path, ZeLinks links, QString *target, QString *reason)
{
    if (path.isEmpty()) {
        giveReason(reason, writeReason(kNoName));
        return false;
    }
    const QString refusal = targetRefusal(path, links, target);
    if (!refusal.isEmpty()) {
        giveReason(reason, sentence(refusal));
        return false;
    }
    return true;
}

int failedCallError(const QFileDevice &file, int taken)
{
    if (taken != 0 && taken != EINTR)
        return taken;
    const QString told = file.errorString();
    // Qt words a few errors itself, in English.
    static const struct
    {
        int error;
        const char *qtText;
    } known[] = {
        {ENOSPC, "No space left on device"}, {EACCES, "Permission denied"}, {ENOENT, "No such file or directory"},
        {EFBIG, nullptr}, {EIO, nullptr}, {EROFS, nullptr}, {EPERM, nullptr}, {ENOTDIR, nullptr},
#ifdef EDQUOT
        {EDQUOT, nullptr},
#endif
    };
    for (const auto &k : known) {
        if (told == QString::fromLocal8Bit(std::strerror(k.error)).trimmed()
            || (k.qtText && told == QLatin1String(k.qtText)))
            return k.error;
    }
    return 0;
}

namespace {
void tellError(QString *reason, int error, const QString &path)
{
    giveReason(reason, saveErrorReason(error, path));
}

std::atomic<ZeSyncHook> g_syncHook{nullptr};
std::atomic<ZeSyncHook> g_writeHook{nullptr};

// The new file's data on the disk, or the sync's own error.
int syncData(int fd)
{
    if (ZeSyncHook hook = g_syncHook.load()) {
        if (const int error = hook(fd))
            return error;
    }
#ifdef Q_OS_UNIX
    int result;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    const int error = errno;
    // A file system that cannot sync a file (some network and FUSE ones)
    // has nothing to report: its data is what was written.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP)
        return 0;
    return error;
#else
    (void)fd;
    return 0;
#endif
}
} // namespace

void setSyncHook(ZeSyncHook hook)
{
    g_syncHook.store(hook);
}

void setWriteHook(ZeSyncHook hook)
{
    g_writeHook.store(hook);
}

bool openSaveFile(QSaveFile &file, const QString &path, ZeLinks links, QString *reason)
{
    QString target;
    const QString refusal = targetRefusal(path, links, &target);
    if (!refusal.isEmpty()) {
        giveReason(reason, refusal);
        return false;
    }
    file.setFileName(target);
    runWriteOpenHook(target);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        tellError(reason, failedCallError(file, errno), target);
        return false;
    }
    // The target is a plain file or nothing: anything else there now came
    // in while the save opened, and the save may have gone through it.
    if (!checkWriteTarget(target, ZeLinks::Refuse)) {
        discard(file);
        giveReason(reason, writeReason(kSwappedPhrase));
        return false;
    }
    return true;
}

int writeToDescriptor(int fd, const char *data, qint64 size)
{
#ifdef Q_OS_UNIX
    qint64 done = 0;
    while (done < size) {
        if (ZeSyncHook hook = g_writeHook.load()) {
            if (const int error = hook(fd))
                return error;
        }
        const size_t chunk = size_t(std::min<qint64>(size - done, qint64(1) << 30));
        const ssize_t n = ::write(fd, data + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
#else
    (void)fd;
    (void)data;
    return size > 0 ? EIO : 0;
#endif
}

bool writeAllBytes(QFileDevice &file, const QByteArray &bytes, QString *reason)
{
    // What Qt still holds goes first, so the bytes follow it. errno counts
    // only when the flush failed (an earlier write may have).
    errno = 0;
    const bool flushed = file.flush();
    if (!flushed || file.error() != QFileDevice::NoError) {
        tellError(reason, failedCallError(file, flushed ? 0 : errno), file.fileName());
        return false;
    }
#ifdef Q_OS_UNIX
    // Written through the descriptor, so that a failure's own error is
    // known; Qt keeps only its text.
    const int fd = file.handle();
    if (fd >= 0) {
        const qint64 start = file.pos();
        if (const int error = writeToDescriptor(fd, bytes.constData(), bytes.size())) {
            tellError(reason, error, file.fileName());
            return false;
        }
        // Qt's own count of the position follows.
        if (!file.seek(start + bytes.size())) {
            tellError(reason, failedCallError(file, errno), file.fileName());
            return false;
        }
        return true;
    }
#endif
    if (file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError)
        return true;
    tellError(reason, failedCallError(file, 0), file.fileName());
    return false;
}

void abandonSave(QSaveFile &file, QString *reason)
{
    // What Qt still holds is tried once more: a full disk or the file-size
    // limit fails it again, and the failure's own error is at hand then.
    errno = 0;
    const bool flushed = file.flush();
    const int error = failedCallError(file, flushed ? 0 : errno);
    tellError(reason, error, file.fileName());
    discard(file);
}

bool commitWhole(QSaveFile &file, QString *reason)
{
    const QString path = file.fileName();
    errno = 0;
    const bool flushed = file.flush();
    if (!flushed || file.error() != QFileDevice::NoError) {
        // Before the cancel words it over; errno counts only when the flush
        // failed (an earlier write may have).
        tellError(reason, failedCallError(file, flushed ? 0 : errno), path);
        discard(file);
        return false;
    }
    // Qt's commit syncs too, but takes no notice of a sync that failed: a
    // write the disk fails later would leave a new file that is not whole
    // in the old one's place.
    if (const int error = syncData(file.handle())) {
        tellError(reason, error, path);
        discard(file);
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        tellError(reason, failedCallError(file, errno), path);
        return false;
    }
    return true;
}

bool saveBytes(const QString &path, const QByteArray &bytes, ZeLinks links, QString *reason)
{
    QSaveFile file;
    return openSaveFile(file, path, links, reason) && writeAllBytes(file, bytes, reason)
        && commitWhole(file, reason);
}

bool isOpenAt(int fd, const QString &path, QString *reason)
{
#ifdef Q_OS_UNIX
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        giveReason(reason, sentence(writeReason(kNotRegular)));
        return false;
    }
    if (opened.st_nlink > 1) {
        giveReason(reason, sentence(hardLinkReason()));
        return false;
    }
    // A link at the path has an inode of its own, so it never matches.
    struct stat there;
    if (::lstat(QFile::encodeName(path).constData(), &there) != 0 || there.st_dev != opened.st_dev
        || there.st_ino != opened.st_ino) {
        giveReason(reason, writeReason(kSwapped));
        return false;
    }
    return true;
#else
    (void)fd;
    return checkWriteTarget(path, ZeLinks::Refuse, nullptr, reason);
#endif
}

QString hardLinkReason()
{
    return writeReason(kHardLink);
}

bool isNameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

namespace {
std::atomic<ZeWriteOpenHook> g_writeOpenHook{nullptr};
std::atomic<ZeReadOpenHook> g_readOpenHook{nullptr};
}

void setReadOpenHook(ZeReadOpenHook hook)
{
    g_readOpenHook.store(hook);
}

void runReadOpenHook(const QString &path)
{
    if (ZeReadOpenHook hook = g_readOpenHook.load())
        hook(path);
}

void setWriteOpenHook(ZeWriteOpenHook hook)
{
    g_writeOpenHook.store(hook);
}

void runWriteOpenHook(const QString &path)
{
    if (ZeWriteOpenHook hook = g_writeOpenHook.load())
        hook(path);
}

QString elideMiddle(const QString &text, int maxLength)
{
    if (text.length() <= maxLength || maxLength - 3 < 5)
        return text;
    const int half = (maxLength - 3) / 2;
    return text.left(half) + QStringLiteral("...") + text.right(half);
}

namespace {
QString withoutLeadingBlanks(const QString &s)
{
    int i = 0;
    while (i < s.length() && s.at(i) == QLatin1Char(' '))
        ++i;
    return s.mid(i);
}
} // namespace

QString trimPathSegments(const QString &path)
{
    // The path's own leading blanks are those of its first segment. Joining
    // keeps a leading "/" (as one slash) and a trailing "/", because both
    // show up as empty segments.
    QStringList segments = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString &segment : segments)
        segment = withoutLeadingBlanks(segment);
    return segments.join(QLatin1Char('/'));
}

namespace {
bool keptInFileName(uint c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static const char kept[] = "^'@{}[],$=!-#()%.+~ _";
    for (const char *k = kept; *k; ++k) {
        if (c == uint(uchar(*k)))
            return true;
    }
    return false;
}
} // namespace

QString sanitizeFileName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    // Walk code points, so a character outside the BMP becomes one hyphen.
    const QVector<uint> name = path.mid(slash + 1).toUcs4();
    QString cleaned;
    cleaned.reserve(name.size());
    uint previous = ' ';
    for (uint c : name) {
        if (c == '.' && previous == '.') {
            cleaned += QLatin1Char('-');
            previous = '-';
            continue;
        }
        cleaned += keptInFileName(c) ? QChar(ushort(c)) : QChar(QLatin1Char('-'));
        previous = c;
    }
    const QString result = folder + cleaned.trimmed();
    return result.isEmpty() ? QStringLiteral("untitled") : result;
}

namespace {
std::array<double, 128> buildNoteFrequencyTable()
{
    std::array<double, 128> table{};
    for (int n = 0; n < 128; ++n)
        table[n] = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    return table;
}
} // namespace

double noteFrequency(int note)
{
    static const std::array<double, 128> table = buildNoteFrequencyTable();
    if (note < 0 || note > 127)
        return 0.0;
    return table[note];
}
