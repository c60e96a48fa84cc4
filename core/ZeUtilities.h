#pragma once

#include <QString>

class QFile;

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
// Opens file (by its file name) for reading. Qt resource paths (":/...")
// are opened as they are.
ZeFileOpen openRegularFile(QFile &file);
// True when nothing, or a regular file, is at the path (links followed).
bool isRegularOrMissing(const QString &path);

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
