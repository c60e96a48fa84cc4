#pragma once

#include <QByteArray>
#include <QSettings>

class ZeSettingsRun;

// The program's settings store: Qt's INI file in the user's folder. Each
// reader or writer makes its own short-lived one.
//
// A run of the program keeps its settings in a working file of its own
// beside the user's file (made new, never through a link, mode 0600, under
// a name nobody can tell ahead), and every store is a plain QSettings over
// it. save() checks that Qt's text there is whole and then writes it into
// the user's file with the checked writer: a write that fails leaves the
// old file as it was, and the changes stay with the run for its next save.
// What a killed run left there is removed by the next start.
//
// The user's file is judged when the run opens it: one far larger than
// any of ours (MaxFileSize) is never read, one with lines that cannot be
// read as settings is read as far as it can be. Either is moved aside as
// ".bad" (beside the file a settings link leads to) with a box; the damaged
// one's readable keys that are text are written anew in its place. Nothing
// is written to a file that cannot be moved aside or cannot be read.
class ZeSettings : public QSettings
{
public:
    ZeSettings();
    // Saves what save() would; a failure is told as there.
    ~ZeSettings() override;

    // Where the settings are kept: the user-scope INI file of "Kestrova" /
    // "Ulmisynth" (honouring QSettings::setPath), or the regular file a link
    // there leads to. Empty, with reason, when something other than a
    // regular file or a link to one is in its place.
    static QString storeFile(QString *reason = nullptr);

    // Writes the run's settings into the user's file now. A failure is told
    // to the user (reportSaveFailure) with the file and the reason: false
    // then.
    bool save();

    // How long a lock file beside the user's file may keep a store waiting
    // before it counts as held by someone else (Qt's own writers take it).
    static constexpr int kLockWaitMs = 200;

    // The program writes a few hundred bytes there; a file beyond this is
    // none of ours, and reading it would take memory and time by the
    // gigabyte.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

private:
    friend class ZeSettingsRun;
    struct Choice
    {
        ZeSettingsRun *run = nullptr;
        QString working;
        QString refusal; // why the user's file is not written; empty: it is
    };
    explicit ZeSettings(const Choice &choice);
    static Choice choose();
    static QString settingsPath();
    bool event(QEvent *event) override;
    // True when the run's working file differs from what the user's file
    // holds, or Qt could not write it.
    bool unsaved();

    ZeSettingsRun *m_run;
    QString m_refusal;
};

// One run of the program as its settings see it: its working file and the
// verdict on the user's file, made by the first store of the run. Made
// where a run opens its settings (the single application, or a test that
// stands for a run); runs nest, the newest counts. Stores made while none
// is open share a run of their own that ends with the last of them.
class ZeSettingsRun
{
public:
    ZeSettingsRun();
    ~ZeSettingsRun();
    ZeSettingsRun(const ZeSettingsRun &) = delete;
    ZeSettingsRun &operator=(const ZeSettingsRun &) = delete;

private:
    friend class ZeSettings;
    explicit ZeSettingsRun(bool linked);
    // Judges the user's file and makes the working file; the box to show
    // (empty: none), and whether the file stays as it is.
    QString open(bool *stays);
    void close();
    // Makes the working file again should it have gone, and has Qt read it
    // again after a write of it failed.
    void keepWorking();

    ZeSettingsRun *m_outer = nullptr;
    int m_stores = 0;          // stores of a run that no one opened
    QString m_judgedFor;       // the settings path judged (a test may set another)
    QString m_file;            // the user's file (a link's target)
    QString m_working;         // the run's working file
    QString m_refusal;         // why the user's file is not written; empty: it is
    QSettings *m_keeper = nullptr; // keeps Qt's parsed copy of the working file for the run
    QByteArray m_written;      // what the user's file holds as far as the run knows
    QByteArray m_whole;        // what Qt last wrote whole into the working file
    bool m_saved = true;       // false: the user's file does not hold m_written
    bool m_reread = false;     // Qt's last write failed: it reads the working file again
};
