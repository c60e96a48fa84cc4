#pragma once

#include <QSettings>

#include <functional>

class ZeSettingsRun;

// The program's settings store (an INI file in the user's folder). Each
// reader or writer makes its own short-lived one.
//
// Only a regular file is read there: anything else at that path (a FIFO
// would block the start for ever, a dangling link would have a new file
// made wherever it points) counts as unreadable, and the store then starts
// from the defaults and writes nothing there.
//
// The file is judged once a run (ZeSettingsRun), by the run's first store:
// a file far larger than any this program writes (MaxFileSize) is never
// read, and one with lines that cannot be read as settings is read as far
// as it can be. Either is moved aside as ".bad" with a box, before anything
// is written there: the oversized one's settings start from the defaults,
// the damaged one's readable settings are written anew in its place. When
// it cannot be moved, the box says why, the file is left as it is, and
// nothing is written there for the rest of the run. The run's own writes
// may take the file past the bound later: what it wrote is its own.
//
// Qt reads and merges the file (its INI format, unchanged; the sections
// come in name order) through a format of the store's own, so that Qt's
// writer never writes the user's file: it takes a write cut short (a full
// disk, the file-size limit) for a whole one and puts it in the old file's
// place. It writes the text into a private file instead, where the text is
// proven whole; then every byte of it is written into Qt's save file and
// checked before the new file replaces the old one. A write that fails
// leaves the old file as it was, and the changes stay with the run for its
// next store to try again.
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
// by the first such store of the run (of the process, when no run is open)
// from what the user's file held then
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
    // Only a file that holds what was written afterwards counts as saved.
    bool save();

    // How long a lock file that is present may keep the store waiting
    // before it counts as held by someone else.
    static constexpr int kLockWaitMs = 200;

    // The program writes a few hundred bytes there (the longest entries
    // are a few paths); a file beyond this is none of ours, and reading it
    // would take memory and time by the gigabyte.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

private:
    friend class ZeSettingsRun;
    struct Choice
    {
        QString used;    // the file this store reads and writes
        QString file;    // the user's settings file
        QString refusal; // why the user's file is not written; empty: it is
    };
    // What judging the file came to, for the rest of the run.
    struct Verdict
    {
        QString refusal;              // why the user's file stays unwritten; empty: it is fine
        QSettings::SettingsMap kept;  // what the run's own copy starts from then
    };
    explicit ZeSettings(const Choice &choice);
    static Choice choose();
    // The run's verdict on the settings file at *path (judged by the
    // run's first store, which may move the file aside and then finds
    // *path anew; by every store when no run is open).
    static Verdict verdict(QString *path);
    // The run's own copy of the settings (in a private folder), made by its
    // first caller from what seed gives.
    static QString runCopy(const std::function<QSettings::SettingsMap()> &seed);
    static QString settingsPath();

    QString m_file;
    QString m_refusal;
};

// One run of the program as its settings see it: the settings file is
// judged once, by the first store made while the run lives, and every later
// store follows that verdict (a file of exactly the bound that the run's
// own writes grow is still the run's own). Made where a run opens its
// settings (the single application, or a test that stands for a run);
// runs nest, the newest counts. Without one, each store judges for itself.
class ZeSettingsRun
{
public:
    ZeSettingsRun();
    ~ZeSettingsRun();
    ZeSettingsRun(const ZeSettingsRun &) = delete;
    ZeSettingsRun &operator=(const ZeSettingsRun &) = delete;

private:
    friend class ZeSettings;
    ZeSettingsRun *m_outer = nullptr;
    QString m_judgedFor; // the settings path judged (a test may set another)
    ZeSettings::Verdict m_verdict;
    QString m_copy; // the run's own copy, once a store may not write the user's file
};
