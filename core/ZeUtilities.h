#pragma once

#include <QIODevice>
#include <QString>

class QFile;
class QFileDevice;
class QSaveFile;

// Small helpers used all over the program. The clock and sleep live in
// core/platform/ZeClock.h, the warning boxes in core/platform/ZeWarning.h;
// both are included here so that one include gives every helper.
#include "core/platform/ZeClock.h"
#include "core/platform/ZeWarning.h"

// Folder of the executable (empty before the application object exists).
QString applicationDir();
// The user's documents folder.
QString documentsDir();
// Makes sure the folder is there, creating missing parents too; an empty
// path is refused (false).
bool ensureDirectory(const QString &path);

// Opening a file that must be a plain file on disk (a document, the
// settings). Opening a FIFO for reading waits for a writer, for ever if none
// comes, and devices and folders are no documents either: only regular files
// are opened, and nothing at the path ever blocks the caller.
enum class ZeFileOpen {
    Opened,     // a regular file, open for reading
    Missing,    // nothing at the path (or an empty path)
    NotRegular, // a FIFO, device, socket or folder: not opened
    Failed,     // a regular file that could not be opened
};
// Opens file (by its file name) for reading, with mode (ReadOnly and any
// further read flags, say Unbuffered). Qt resource paths (":/...") are
// opened as they are. What is there is judged on a non-blocking look of its
// own; the file is then opened by its name, which it keeps, and only when
// that open reached the file judged. Left open: a FIFO or a device swapped
// in between the look and the open (the open may then wait on it), which
// needs a hostile process that can already write into the folder. error,
// when given, receives errno of a refused look (0 otherwise).
ZeFileOpen openRegularFile(QFile &file, QIODevice::OpenMode mode = QIODevice::ReadOnly, int *error = nullptr);
// Why a file that did not open was not read, a sentence for the user
// without the path; empty for Opened. error: as openRegularFile gave it.
QString readRefusal(ZeFileOpen outcome, int error = 0);

// Writing files. A writer that checks (checkWriteTarget below) writes
// through no symbolic link to anything but a regular file, nor into a FIFO,
// device, socket or folder: a link at a cache's path could point at any
// file of the user (or, run as root, at a device node that a save would
// turn into a plain file).
enum class ZeLinks {
    // Caches, overviews, recordings, audio and sample files: a link at the
    // path is never followed (the file is not written).
    Refuse,
    // The user's own documents (settings, presets, graph documents), which
    // people keep as links into a folder of their own: a link to a regular
    // file is followed and that file is written. A link to anything else
    // (nothing, a folder, a FIFO, a device) is refused.
    FollowToRegular,
};

// What is at a path, looked at without opening anything (the entry itself
// first, so a link is seen as a link).
enum class ZePathKind {
    Missing,       // nothing there
    Regular,       // a regular file
    LinkToRegular, // a symbolic link that leads to a regular file
    DanglingLink,  // a symbolic link that leads to nothing (or round in a loop)
    LinkToOther,   // a symbolic link to a folder, FIFO, device or socket
    Other,         // a folder, FIFO, device or socket
    Unreachable,   // cannot be looked at; error says why
};
ZePathKind pathKind(const QString &path, int *error = nullptr);

// Why a writer with this link rule leaves a path of that kind alone, in
// words for the user: lower case, no full stop, so that it fits behind
// "could not be saved:". Empty for what may be written (nothing, a regular
// file, and with FollowToRegular a link to one). error: as pathKind gave it.
QString pathKindReason(ZePathKind kind, ZeLinks links, int error = 0);

// The check a writer makes right before it opens its file. True when path
// may be written: nothing is there yet, or a regular file is, or
// (FollowToRegular) a link to a regular file. target, when given, receives
// the path to write: path itself, or the followed link's resolved target.
// False with reason (pathKindReason as a sentence, without the path)
// otherwise.
bool checkWriteTarget(const QString &path, ZeLinks links, QString *target = nullptr, QString *reason = nullptr);

// The savers below give their reason as a phrase that fits behind "could
// not be saved:" (lower case, no full stop), in the window's language. A
// failed call is told by its own error (errno): a full disk, the file-size
// limit, a quota, an I/O error, a read-only disk, no permission
// (saveErrorReason).

// checkWriteTarget, then file opened for writing on the target; its commit
// renames the new file over the target, which never follows a link there.
// QSaveFile looks for a link itself while opening and would write to the
// link's target: the target is looked at again once the file is open, and
// something swapped in meanwhile cancels the save. Left open: a link put in
// and taken out again between those two looks, which needs a hostile
// process that can already write into the folder.
bool openSaveFile(QSaveFile &file, const QString &path, ZeLinks links, QString *reason = nullptr);

// Writes bytes into file (open for writing) and makes sure every one of them
// went. What Qt still buffers is flushed first; the bytes then go through
// the file's descriptor, so that a short write (a full disk, the file-size
// limit) is seen with its error at once. False, with reason, when a byte did
// not go; a save file that is not committed then is discarded, the old file
// whole.
bool writeAllBytes(QFileDevice &file, const QByteArray &bytes, QString *reason = nullptr);

// Puts a save file's new contents in place only when every byte reached the
// file and its data is on the disk: QSaveFile::commit() flushes what is
// still buffered without looking whether that went, and renames even when
// its own sync failed, so a write the disk fails later would leave a file
// that is not whole. The data is synced here and the sync's result checked (a file
// system that offers no sync is taken as it is). False, with reason, when a
// byte did not go, the sync or the commit failed; the file is then
// discarded and the old one left whole. A large write goes past the buffer
// and reports a short count only: its writer checks that count itself.
bool commitWhole(QSaveFile &file, QString *reason = nullptr);

// For a writer whose write into file failed: reason receives that
// failure's cause (the write still buffered is tried once more, so its own
// error is known), and the file is discarded, the old one whole.
void abandonSave(QSaveFile &file, QString *reason = nullptr);

// The error (errno) of file's call that failed, for a writer that took
// errno right after it (taken; 0 when it has none). Where it was lost on
// the way through Qt, the error that Qt's error string was made from is
// taken, if it is one that a save meets; else 0.
int failedCallError(const QFileDevice &file, int taken);

// Every byte of data written into the descriptor fd, again after an
// interruption: 0, or the error of the write that failed (ENOSPC for one
// that wrote nothing).
int writeToDescriptor(int fd, const char *data, qint64 size);

// A whole file saved from bytes: openSaveFile, writeAllBytes, then
// commitWhole puts the new file in the old one's place.
bool saveBytes(const QString &path, const QByteArray &bytes, ZeLinks links, QString *reason = nullptr);

// For writers that open their file themselves: true when fd is open on a
// regular file of no other name and that file is what lies at path now (not
// a link's target, not something swapped in after a check). False with
// reason otherwise. A file with a second name (a hard link) is another
// file's too: writing it in place would change that one.
bool isOpenAt(int fd, const QString &path, QString *reason = nullptr);
// Why a writer leaves such a file alone, worded as pathKindReason's texts.
QString hardLinkReason();

// True when something is at path, a link (even one leading nowhere)
// included: a new file is never made through a link, so its name is taken.
bool isNameTaken(const QString &path);

// For tests: called by the writers between their check of the target and
// their open, with the path to be opened, so that a test can swap
// something in where a hostile process could. None by default.
using ZeWriteOpenHook = void (*)(const QString &path);
void setWriteOpenHook(ZeWriteOpenHook hook);
void runWriteOpenHook(const QString &path);
// For tests: called by commitWhole right before it syncs a save file's
// data, with the file's descriptor. A returned errno value fails the sync
// with that error, as a failing disk would; 0 lets the sync run.
using ZeSyncHook = int (*)(int fd);
void setSyncHook(ZeSyncHook hook);
// Likewise for writeToDescriptor, before each write: a returned errno fails
// that write with that error, as a full disk or a used-up quota would.
void setWriteHook(ZeSyncHook hook);
// Likewise for openRegularFile, between its look at the file and its open
// by name.
using ZeReadOpenHook = void (*)(const QString &path);
void setReadOpenHook(ZeReadOpenHook hook);
void runReadOpenHook(const QString &path);

// Shortens a text longer than maxLength to its first and last characters
// around "..." (at most maxLength characters). Texts that fit, and any text
// when maxLength is below 8, come back unchanged.
QString elideMiddle(const QString &text, int maxLength);

// Removes the leading blanks of the path and of each of its "/" segments;
// empty segments, a leading "/" and a trailing "/" stay.
QString trimPathSegments(const QString &path);

// Makes the file-name part (after the last "/") safe: characters outside
// ASCII letters, digits and ^'@{}[],$=!-#()%.+~ _ become "-", and the second
// of two full stops in a row becomes "-", so ".." never survives. White
// space at both ends of the name is trimmed; the folder part is kept as it
// is. An empty result becomes "untitled"; an empty path stays empty.
QString sanitizeFileName(const QString &path);

// Equal-tempered frequency in Hz of a MIDI note (69 is 440 Hz); 0 outside 0..127.
double noteFrequency(int note);
