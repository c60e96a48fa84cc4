#pragma once

#include <QString>

// A file the program could not write is never passed over in silence. The
// user gets a warning box naming the file and the reason; when no box can
// be shown (no widget application, not its GUI thread, or the warning seam
// answers that it showed none), one line on stderr instead. Each file is
// told once per reason and run, so the several owners of the one settings
// file give one message between them.
void reportSaveFailure(const QString &file, const QString &reason);

// Why a write at path failed, found by looking after the fact: its folder
// missing or not a folder, something other than a regular file (or a link
// to one) in its place, a read-only or full disk, no permission, the
// file-size limit of the session; a general text when none of these shows.
// bytes: how large the file was to become (at least), when the writer
// knows; only a file beyond the limit is said to have reached it.
QString saveFailureReason(const QString &path, qint64 bytes = -1);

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
