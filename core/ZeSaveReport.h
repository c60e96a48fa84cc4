#pragma once

#include <QString>

// A file of the user's that the program could not write (the settings, the
// presets document) is never passed over in silence: the user gets a
// warning box naming the file and the reason. When no box can be shown (no
// widget application, not its GUI thread, a box that ended without being
// answered, or the warning seam answers that it showed none) one line on
// stderr says it instead. Each file is told once per run, so the several
// owners of the one settings file give one message between them, in the
// language of the first. Caches that the program can make again are not
// reported.
void reportSaveFailure(const QString &file, const QString &reason);

// Another problem with a file of the user's (one set aside, say), told the
// same way: a box, or the stderr line where no box may run; held like a
// save failure while a ZeSaveReportHold lives. With file, it is the run's
// one report about that file (its saves are known to fail): told only if
// nothing was told about the file yet, and its failed saves say no more.
void reportFileProblem(const QString &title, const QString &message, const QString &file = QString());

// Why a save failed, from the failed call's own error (errno), as a phrase
// that fits behind "could not be saved:", in the language of the moment:
// a full disk, the file-size limit, a disk quota, an I/O error, a read-only
// disk, no permission. path: the file that was to be written; for a missing
// folder (ENOENT, ENOTDIR) the one on its way that is no folder is named.
// 0 (an error that nobody took down) gives a general text.
QString saveErrorReason(int error, const QString &path = QString());

// Why a file that could not be read is not written over (a save would lose
// what it holds), worded as saveErrorReason's texts.
QString unreadFileReason();

// Why a write at path failed, found by looking after the fact, for a writer
// that has no error of its own to tell (saveErrorReason is the true cause): its folder
// missing or not a folder (or a file where a folder above it was to be
// made), something other than a regular file (or a link to one) in its
// place, a read-only or full disk, no permission, the
// file-size limit of the session; a general text when none of these shows.
// bytes: how large the file was to become (at least), when the writer
// knows; only a file beyond the limit is said to have reached it.
QString saveFailureReason(const QString &path, qint64 bytes = -1);

// From now on every failure is told on stderr, one line per file, and no
// box is shown: the quit came from a signal, or the display is gone, and
// nobody may be there to click. False goes back to boxes (as each start of
// the program does).
void setSaveFailuresToStderr(bool on);

// Forgets which failures were told, so each is told again (for tests).
void forgetReportedSaveFailures();

// While one of these lives, failures are kept and told only when the last
// one goes: a box runs an event loop, which must not deliver events to
// objects that are half taken down (the main window and what it owns while
// it is being deleted, the modules during their shut-down). The texts are
// made at once, in the language of that moment.
class ZeSaveReportHold
{
public:
    ZeSaveReportHold();
    ~ZeSaveReportHold();
    ZeSaveReportHold(const ZeSaveReportHold &) = delete;
    ZeSaveReportHold &operator=(const ZeSaveReportHold &) = delete;
};
