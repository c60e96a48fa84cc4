#pragma once

#include <QSettings>

// The program's settings store (an INI file in the user's folder). Each
// reader or writer makes its own short-lived one.
//
// Only a regular file is read there: anything else at that path (a FIFO
// would block the start for ever, a dangling link would have a new file
// made wherever it points) counts as unreadable, and the store then starts
// from the defaults and writes nothing there.
//
// A file far larger than any this program writes (MaxFileSize) is never
// read. Its size is judged once a run, by the first store (the run's own
// writes may take the file past the bound later): a file too large then is
// moved aside as ".bad" with a box, and the settings start from the
// defaults. When it cannot be moved, the box says why, the file is left as
// it is, and nothing is written there for the rest of the run.
//
// Writing takes Qt's lock file beside it (".lock"), and taking that lock
// waits for ever on a FIFO or a folder in its place, or on a lock that
// someone keeps, and clearing a stale one can stall on what lies beside it.
// The lock path is checked when the store is made: a lock file that no live
// process holds is removed; with anything else there the store writes
// nothing to the user's file.
//
// A store that may not write the user's file reads and writes a copy of
// this run instead (in a private temporary folder), so the run sees its own
// changes, and save() says that they could not be kept. The copy is made
// by the first such store of the run from what the user's file held then
// (nothing, when that file was unreadable or far too large), and every
// later such store uses that same copy: changes made to the user's file
// after that are not seen in this run.
//
// What is written where is judged when the store is made. Qt writes later
// (in save(), when the store goes, or in its own deferred update while the
// store lives through the event loop) through its own save file with no
// second look: a link put at the settings path in between, which needs a
// process that may already write into the user's settings folder, would be
// followed.
class ZeSettings : public QSettings
{
public:
    ZeSettings();

    // Where the settings are kept: the user-scope INI file of "Kestrova" /
    // "Ulmisynth" (honouring QSettings::setPath), or the regular file a link
    // there leads to. Empty, with reason, when something other than a
    // regular file or a link to one is in its place.
    static QString storeFile(QString *reason = nullptr);

    // Writes the changes now. A store that cannot be written is told to
    // the user (reportSaveFailure) with the file and the reason: false then.
    bool save();

    // How long a lock file that is present may keep the store waiting
    // before it counts as held by someone else.
    static constexpr int kLockWaitMs = 200;

    // The program writes a few hundred bytes there (the longest entries
    // are a few paths); a file beyond this is none of ours, and reading it
    // would take memory and time by the gigabyte.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // Makes the next store judge the size again, as the first of a run
    // does (for tests that start several runs in one process).
    static void forgetSizeJudgement();

private:
    struct Choice
    {
        QString used;    // the file this store reads and writes
        QString file;    // the user's settings file
        QString refusal; // why the user's file is not written; empty: it is
    };
    explicit ZeSettings(const Choice &choice);
    static Choice choose();
    // The run's size judgement of the settings file at *path (made by the
    // first call, which may move the file aside and then finds *path anew):
    // why the user's file is not written, or empty.
    static QString judgeSize(QString *path);
    static QString settingsPath();

    QString m_file;
    QString m_refusal;
};
