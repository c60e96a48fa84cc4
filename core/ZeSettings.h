#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/ZeIniText.h"

class ZeSettingsRun;

// The program's settings store: Qt's INI file in the user's folder. Each
// reader or writer makes its own short-lived one.
//
// A run of the program holds its settings in memory: the run's first store
// reads the user's file once, and every store of the run reads and changes
// that copy. save() reads the file again and writes the run's own changes
// (the keys it set or removed since its last save) over what is there then,
// so that what the user edited meanwhile stays and what the run changed
// wins, through the checked writer: a write that fails leaves the old file
// as it was, and the changes stay with the run for its next save. Nothing
// of the run is written anywhere but that file (a ".bad" beside it and Qt's
// lock file apart).
//
// The user's file is judged when the run reads it: one far larger than any
// of ours (MaxFileSize) is never read, one with lines that cannot be read
// as settings is read as far as it can be. Either is moved aside as ".bad"
// (beside the file a settings link leads to) with a box; the damaged one's
// readable keys that are text are written anew in its place. Nothing is
// written to a file that cannot be moved aside or cannot be read, and no
// save makes the file larger than MaxFileSize.
class ZeSettings
{
public:
    ZeSettings();
    // Saves what save() would; a failure is told as there.
    ~ZeSettings();
    ZeSettings(const ZeSettings &) = delete;
    ZeSettings &operator=(const ZeSettings &) = delete;

    // As Qt's store has them: a key is "section/name"; a value is what was
    // set in this run or read from the file (a text for most types there).
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    // The key and every key below it ("process" takes "process/..."); an
    // empty key takes all.
    void remove(const QString &key);
    void clear();
    QStringList allKeys() const;
    // The file the run's settings are saved in (see storeFile()).
    QString fileName() const;

    // Where the settings are kept: the user-scope INI file of "Kestrova" /
    // "Ulmisynth" (honouring QSettings::setPath), or the regular file a link
    // there leads to. Empty, with reason, when something other than a
    // regular file or a link to one is in its place.
    static QString storeFile(QString *reason = nullptr);

    // What a store of this run reads for key, got without making one: the
    // run's settings once a store has read them, else the file read as the
    // first store would read it, but with no box, nothing moved aside and
    // nothing written (the start needs its language before its first box).
    static QVariant valueBeforeStore(const QString &key);

    // Writes the run's changes into the user's file now. A failure is told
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
    static QString settingsPath();
    bool unsaved() const;

    ZeSettingsRun *m_run;
    QString m_refusal; // why this store writes nothing; empty: it may
};

// One run of the program as its settings see it: its copy of the settings
// and the verdict on the user's file, made by the first store of the run.
// Made where a run opens its settings (the single application, or a test
// that stands for a run); runs nest, the newest counts. Stores made while
// none is open share a run of their own that ends with the last of them.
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
    // Reads and judges the user's file; the box to show (empty: none), and
    // whether the file stays as it is.
    QString open(bool *stays);
    // A key of the run's settings, or null.
    const ZeIniText::Value *find(const QString &key) const;
    // Its settings with the changes over base.
    ZeIniText::Map merged(const ZeIniText::Map &base) const;
    // True when its settings differ from what the user's file holds.
    bool unsaved() const;

    // A change of the run: a value set, or (removed) a key taken out.
    struct Change
    {
        ZeIniText::Value value;
        bool removed = false;
    };

    ZeSettingsRun *m_outer = nullptr;
    int m_stores = 0;              // stores of a run that no one opened
    QString m_judgedFor;           // the settings path judged (a test may set another)
    QString m_file;                // the user's file (a link's target)
    QString m_refusal;             // why the user's file is not written; empty: it is
    ZeIniText::Map m_settings;     // the user's file as the run last read or wrote it
    QMap<QString, Change> m_changes; // what the run changed since
    QByteArray m_written;          // what the user's file holds as far as the run knows
    bool m_saved = true;           // false: the file lacks m_settings (a damaged file's rewrite failed)
};
