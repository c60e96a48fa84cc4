// Saving the settings: a store that cannot be written says so (a box, or a
// line on stderr when no box can be shown), and whatever lies at the lock
// path beside the settings file never makes a save wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ZeIniText.h"
#include "core/ZeSaveReport.h"
#include "core/ZeSettings.h"
#include "core/ZeUtilities.h"
#include "core/support/HostileSettings.h"
#include "support/fifo_watchdog.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/platform_fakes.h"
#include "support/read_denied.h"
#include "support/stale_lock.h"
#include "support/test_env.h"

namespace {

const char *const kChildRoot = "ULMI_SETTINGS_CHILD_ROOT";
// Set for the child when its save must go through.
const char *const kChildSaves = "ULMI_SETTINGS_CHILD_SAVES";

// Points the user's settings at a folder of its own for one test.
class SettingsFolder
{
public:
    explicit SettingsFolder(const QString &name) : root(ulmitest::tempRoot() + "/" + name)
    {
        QDir(root).removeRecursively();
        QDir().mkpath(root + "/Kestrova");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
        forgetReportedSaveFailures();
    }
    ~SettingsFolder()
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ulmitest::tempRoot() + "/settings");
        forgetReportedSaveFailures();
    }
    QString ini() const { return root + "/Kestrova/Ulmisynth.ini"; }
    const QString root;
    ZeSettingsRun run; // the test is a run of its own
};

TEST(SettingsSave, AFailedSaveNamesTheFileAndTheReason)
{
    // Root may write anywhere, so the failures are ones no right can mend.
    const struct
    {
        const char *name;
        std::function<void(const SettingsFolder &)> spoil;
        const char *reason;
    } cases[] = {
        {"folder-is-a-file",
         [](const SettingsFolder &f) {
             QDir(f.root + "/Kestrova").removeRecursively();
             QFile blocker(f.root + "/Kestrova");
             blocker.open(QIODevice::WriteOnly);
         },
         "%1/Kestrova is not a folder"},
        // Once "its folder could not be made", which named no cause.
        {"a-folder-above-is-a-file",
         [](const SettingsFolder &f) {
             QDir(f.root).removeRecursively();
             QFile blocker(f.root);
             blocker.open(QIODevice::WriteOnly);
         },
         "%1 is not a folder"},
        {"fifo-in-its-place",
         [](const SettingsFolder &f) { ::mkfifo(QFile::encodeName(f.ini()).constData(), 0600); },
         "something other than a regular file (a folder, a FIFO or a device) is in the file's place"},
        // Once called "something other than a file" like the FIFO.
        {"dangling-link",
         [](const SettingsFolder &f) { QFile::link(f.root + "/nothing", f.ini()); },
         "the symbolic link in the file's place leads to no file"},
        {"link-to-a-folder",
         [](const SettingsFolder &f) { QFile::link(f.root, f.ini()); },
         "the symbolic link in the file's place leads to something other than a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("save-") + c.name);
        c.spoil(folder);
        ulmitest::WarningRecorder warnings;
        {
            ZeSettings settings;
            settings.setValue("kept/value", 1);
            EXPECT_FALSE(settings.save());
        }
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].title, QStringLiteral("Save error"));
        EXPECT_EQ(warnings.warnings[0].text,
                  folder.ini() + QStringLiteral(" could not be saved: ") + QString::fromLatin1(c.reason).arg(folder.root)
                      + ".");
        // The next owner of the same file adds no second box.
        {
            ZeSettings settings;
            settings.setValue("kept/other", 2);
            EXPECT_FALSE(settings.save());
        }
        EXPECT_EQ(warnings.count(), 1);
    }
}

TEST(SettingsSave, WithoutABoxTheFailureIsOneLineOnStderr)
{
    SettingsFolder folder(QStringLiteral("save-stderr"));
    ::mkfifo(QFile::encodeName(folder.ini()).constData(), 0600);
    ulmitest::WarningRecorder warnings(-1); // no box could be shown
    ::testing::internal::CaptureStderr();
    for (int owner = 0; owner < 3; ++owner) {
        ZeSettings settings;
        settings.setValue("kept/value", owner);
        settings.save();
    }
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err, QStringLiteral("Ulmisynth: ") + folder.ini()
                       + QStringLiteral(" could not be saved: something other than a regular file (a folder, a FIFO "
                                        "or a device) is in the file's place.\n"));
}

TEST(SettingsSave, AWritableStoreSavesWithoutAWord)
{
    SettingsFolder folder(QStringLiteral("save-fine"));
    ulmitest::WarningRecorder warnings;
    {
        ZeSettings settings;
        settings.setValue("kept/value", 3);
        EXPECT_TRUE(settings.save());
    }
    EXPECT_EQ(warnings.count(), 0);
    EXPECT_EQ(QSettings(folder.ini(), QSettings::IniFormat).value("kept/value").toInt(), 3);
}

// The files beside the settings file (its folder's entries but itself).
QStringList besideTheFile(const QString &ini)
{
    QStringList names = QFileInfo(ini).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QFileInfo(ini).fileName());
    return names;
}

// The settings file as a user has it: two sections Qt reads.
const QByteArray kUserFile = "[kept]\nvalue=41\n[language]\nlanguage=en\n";

using ulmitest::fileBytes;
using ulmitest::writeFile;

// Two owners of the settings as at the program's exit: the window writes
// a few hundred bytes of its state, the audio system one short key.
void saveWindow(bool expected)
{
    ZeSettings settings;
    settings.setValue("appwindow/state", QByteArray(300, 'w'));
    EXPECT_EQ(settings.save(), expected) << "window";
}
void saveAudio(bool expected)
{
    ZeSettings settings;
    settings.setValue("audio/driver", QStringLiteral("Silent Output"));
    EXPECT_EQ(settings.save(), expected) << "audio";
}

// Every key of both owners and of the user's file.
void expectEveryKey(const QString &ini)
{
    const QSettings written(ini, QSettings::IniFormat);
    EXPECT_EQ(written.value("kept/value").toInt(), 41);
    EXPECT_EQ(written.value("language/language").toString().toStdString(), "en");
    EXPECT_EQ(written.value("appwindow/state").toByteArray(), QByteArray(300, 'w'));
    EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
}

TEST(SettingsSave, UnderAFileSizeLimitTheOldFileStaysWholeInEitherOrderOfTheStores)
{
    // Qt's writer took the cut write for a whole one: the file ended in the
    // middle of a line, and a later store of the same exit read that and
    // wrote it back with only its own key. Qt's lock file (under 200 bytes)
    // still fits under the limit; the window's settings do not.
    for (const bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "window first" : "audio first");
        SettingsFolder folder(QStringLiteral("limit-") + (windowFirst ? "window" : "audio"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile));
        ulmitest::WarningRecorder warnings;
        {
            FileSizeLimit limit(200);
            ASSERT_TRUE(limit.ok());
            if (windowFirst) {
                saveWindow(false);
                saveAudio(false); // the window's changes are still to be written, and do not fit
                EXPECT_EQ(fileBytes(folder.ini()), kUserFile) << "the old file, whole";
            } else {
                saveAudio(true);
                const QByteArray written = fileBytes(folder.ini());
                EXPECT_TRUE(written.contains("value=41\n") && written.contains("driver=Silent Output\n"))
                    << written.toStdString();
                saveWindow(false);
                EXPECT_EQ(fileBytes(folder.ini()), written) << "as the audio store left it, whole";
            }
        }
        ASSERT_EQ(warnings.count(), 1) << "one box for the file";
        EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                  (folder.ini() + " could not be saved: the file-size limit of this session (ulimit -f) was reached.")
                      .toStdString());
        // The run kept its changes: the next store writes them all.
        {
            ZeSettings settings;
            EXPECT_TRUE(settings.save());
        }
        expectEveryKey(folder.ini());
    }
}

TEST(SettingsSave, ALimitJustAboveTheOldFileIsToldAsTheLimit)
{
    // Qt's write of the run's settings meets the limit first, and Qt keeps
    // its error to itself; a look at the folder afterwards took a limit
    // above the old file's size for no cause of this save.
    for (const int64_t above : {1, 2, 3, 20}) {
        SCOPED_TRACE(above);
        SettingsFolder folder(QStringLiteral("limit-above-%1").arg(above));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile));
        ulmitest::WarningRecorder warnings;
        {
            FileSizeLimit limit(kUserFile.size() + above);
            ASSERT_TRUE(limit.ok());
            saveAudio(false);
        }
        EXPECT_EQ(fileBytes(folder.ini()), kUserFile) << "the old file, whole";
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                  (folder.ini() + " could not be saved: the file-size limit of this session (ulimit -f) was reached.")
                      .toStdString());
    }
}

TEST(SettingsSave, AFileEditedByHandThatQtReadsSavesWithEveryKey)
{
    // The written text is proven whole by reading it back with every key:
    // keys and values of any form Qt reads must come back, or a save that
    // worked would be told as failed.
    SettingsFolder folder(QStringLiteral("save-by-hand"));
    const QByteArray bytes = "top=1\n"
                             "[General]\nplain=2\n"
                             "[%General]\nliteral=3\n"
                             "[My Section]\nSome Key=a, b, c\nquoted=\"x, y\"\nempty=\n"
                             "path=/home/someone/M\xc3\xbcsik\n"
                             "; a comment\n"
                             "[a%2Fb]\nslash=4\n"
                             "[list]\nitems=one, two\nsize=@Size(3 4)\nbytes=@ByteArray(\\0\\x1)\n";
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), bytes));
    ulmitest::WarningRecorder warnings;
    QStringList before;
    {
        ZeSettings settings;
        before = settings.allKeys();
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_TRUE(settings.save());
    }
    EXPECT_EQ(warnings.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder.ini() + ".bad")) << "nothing in it is damage";
    // Read from a copy, which Qt has not seen yet.
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini() + ".copy", fileBytes(folder.ini())));
    const QSettings written(folder.ini() + ".copy", QSettings::IniFormat);
    before << "audio/driver";
    before.sort();
    EXPECT_EQ(written.allKeys().join(' ').toStdString(), before.join(' ').toStdString());
    EXPECT_EQ(written.value("My Section/quoted").toString().toStdString(), "x, y");
    EXPECT_EQ(written.value("list/items").toStringList().size(), 2);
    EXPECT_EQ(written.value("list/size").toSize(), QSize(3, 4));
}

const char *const kDiskChildRoot = "ULMI_SETTINGS_DISK_ROOT";

// Run only as the child of the test below: a disk of 64 KiB of its own (a
// tmpfs in a mount namespace of this process), full but for one page, so
// Qt's lock file fits and the new settings file does not.
TEST(SettingsFullDiskChild, SavesOnAFullDisk)
{
    const QString root = qEnvironmentVariable(kDiskChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "the child of SettingsSave.OnAFullDiskTheOldFileStaysWholeAndTheDiskIsNamed";
    const QByteArray at = QFile::encodeName(root);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    ASSERT_TRUE(QDir().mkpath(root + "/Kestrova"));
    const QString ini = root + "/Kestrova/Ulmisynth.ini";
    ASSERT_NO_FATAL_FAILURE(writeFile(ini, kUserFile));
    const QByteArray filler = QFile::encodeName(root + "/filler");
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == ssize_t(page.size()))
        size += off_t(page.size());
    ASSERT_EQ(::ftruncate(fd, size - off_t(page.size())), 0);
    ::close(fd);

    ZeSettingsRun run;
    forgetReportedSaveFailures();
    ulmitest::WarningRecorder warnings;
    saveWindow(false);
    saveAudio(false);
    EXPECT_EQ(fileBytes(ini), kUserFile) << "the old file, whole";
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].text.toStdString(), (ini + " could not be saved: the disk is full.").toStdString());
    // Room again: the next store writes every change of the run.
    ASSERT_EQ(::unlink(filler.constData()), 0);
    {
        ZeSettings settings;
        EXPECT_TRUE(settings.save());
    }
    expectEveryKey(ini);
}

TEST(SettingsSave, OnAFullDiskTheOldFileStaysWholeAndTheDiskIsNamed)
{
    // The file was left as 29 bytes ([audio] alone), or empty, and at times
    // nothing was said.
    const QString root = ulmitest::tempRoot() + "/full-disk";
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kDiskChildRoot, root);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SettingsFullDiskChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    const std::string out = child.readAllStandardOutput().toStdString();
    if (out.find("no disk of its own") != std::string::npos)
        GTEST_SKIP() << "no mount namespace or tmpfs here: " << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[       OK ] SettingsFullDiskChild"), std::string::npos) << out;
}

// ---------------------------------------------------------------- no room at the start

// A German user's settings, which a run must show whatever the disk allows.
const QByteArray kGermanFile = "[kept]\nvalue=41\n[language]\nlanguage=de\n[process]\nleftFrequency=0.9\n";

// A run that starts without room for a file beside the settings (as spoilt
// before) and gets room back (room) before its last save: it shows the
// user's settings all along, a save meanwhile fails with cause and keeps
// the old file whole, and the last one keeps the user's keys and the run's.
void runWithoutRoom(const QString &ini, const std::function<void()> &room, const std::string &cause)
{
    ZeSettingsRun run;
    forgetReportedSaveFailures();
    ulmitest::WarningRecorder warnings;
    {
        ZeSettings settings;
        EXPECT_EQ(settings.value("kept/value").toInt(), 41);
        EXPECT_EQ(settings.value("language/language").toString().toStdString(), "de");
        EXPECT_EQ(settings.value("process/leftFrequency").toDouble(), 0.9);
        settings.setValue("audio/mainOutput", QStringLiteral("Out 1")); // Setup during the run
        EXPECT_FALSE(settings.save());
    }
    EXPECT_EQ(fileBytes(ini), kGermanFile) << "the old file, whole";
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].text.toStdString(), (ini + " could not be saved: ").toStdString() + cause + ".");
    room();
    {
        ZeSettings settings; // the quit
        EXPECT_EQ(settings.value("audio/mainOutput").toString().toStdString(), "Out 1");
        settings.setValue("appwindow/size", QSize(640, 480));
        EXPECT_TRUE(settings.save());
    }
    EXPECT_EQ(warnings.count(), 1) << "told only while it failed";
    ZeIniText::Map written;
    EXPECT_TRUE(ZeIniText::read(fileBytes(ini), &written));
    EXPECT_EQ(written.keys().join(' ').toStdString(),
              "appwindow/size audio/mainOutput kept/value language/language process/leftFrequency");
    EXPECT_EQ(written.value("language/language").value.toString().toStdString(), "de");
    EXPECT_EQ(written.value("process/leftFrequency").value.toDouble(), 0.9);
    EXPECT_EQ(besideTheFile(ini), QStringList());
}

const char *const kNoRoomChild = "ULMI_SETTINGS_NO_ROOM";

// Run only as the child of the test below, in a mount namespace of its
// own: a disk of 64 KiB full to the last block, or the settings folder
// read-only.
TEST(SettingsNoRoomChild, Runs)
{
    const QByteArray how = qgetenv(kNoRoomChild);
    const QString root = qEnvironmentVariable(kChildRoot);
    if (how.isEmpty())
        GTEST_SKIP() << "the child of SettingsAtTheStart.NoRoomForAFileStillShowsTheUsersSettings";
    const QByteArray at = QFile::encodeName(root);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || (how == "full" && ::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0))
        GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    const QString folder = root + "/Kestrova";
    const QByteArray kestrova = QFile::encodeName(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString ini = folder + "/Ulmisynth.ini";
    ASSERT_NO_FATAL_FAILURE(writeFile(ini, kGermanFile));
    if (how == "full") {
        const QByteArray filler = QFile::encodeName(root + "/filler");
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        runWithoutRoom(ini, [&] { ::unlink(filler.constData()); }, "the disk is full");
        return;
    }
    if (::mount(kestrova.constData(), kestrova.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, kestrova.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
    runWithoutRoom(
        ini, [&] { ::mount(nullptr, kestrova.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr); },
        "the disk is read-only");
}

// The write seam's error, while it is set.
int g_writeError = 0;
int failingWrite(int)
{
    return g_writeError;
}

TEST(SettingsAtTheStart, NoRoomForAFileStillShowsTheUsersSettings)
{
    // The run kept its settings in a file of its own beside the user's:
    // where that could not be made, the whole run was on the defaults (the
    // German user's window in English, the left ear at the default), and
    // the exit said the disk was full however much room there was by then.
    {
        SCOPED_TRACE("a file-size limit below the file's size");
        SettingsFolder folder(QStringLiteral("start-limit"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kGermanFile));
        auto limit = std::make_unique<FileSizeLimit>(kGermanFile.size() - 1);
        ASSERT_TRUE(limit->ok());
        runWithoutRoom(folder.ini(), [&] { limit.reset(); },
                       "the file-size limit of this session (ulimit -f) was reached");
    }
    {
        SCOPED_TRACE("a quota used up");
        SettingsFolder folder(QStringLiteral("start-quota"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kGermanFile));
        g_writeError = EDQUOT;
        setWriteHook(&failingWrite);
        runWithoutRoom(folder.ini(), [] { setWriteHook(nullptr); }, "the disk quota is used up");
        setWriteHook(nullptr);
    }
    for (const char *how : {"full", "read-only"}) {
        SCOPED_TRACE(how);
        const QString root = ulmitest::tempRoot() + "/no-room-" + how;
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kNoRoomChild, QString::fromLatin1(how));
        env.insert(kChildRoot, root);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SettingsNoRoomChild.*")});
        ASSERT_TRUE(child.waitForStarted(10000));
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        ASSERT_TRUE(ended);
        const std::string out = child.readAll().toStdString();
        if (out.find("no disk of its own") != std::string::npos) {
            std::printf("%s: skipped, %s\n", how, out.c_str());
            continue;
        }
        EXPECT_EQ(child.exitCode(), 0) << out;
        EXPECT_NE(out.find("[       OK ] SettingsNoRoomChild"), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------- edits meanwhile

TEST(SettingsSave, WhatTheUserEditsWhileTheProgramRunsStaysAndTheRunsChangesWin)
{
    // The run wrote its own copy over the file at the exit: an edit made
    // meanwhile went back, a section added was gone, and nothing was said.
    SettingsFolder folder(QStringLiteral("edited-meanwhile"));
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), "[kept]\nvalue=41\n[language]\nlanguage=en\n"
                                                    "[process]\nleftFrequency=0.5\nlink=1\n"));
    ulmitest::WarningRecorder warnings;
    EXPECT_EQ(ZeSettings().value("kept/value").toInt(), 41) << "the start reads the file";
    const auto edit = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray text = fileBytes(folder.ini());
        ASSERT_TRUE(text.contains(from)) << text.toStdString();
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), text.replace(from, to)));
    };
    // The user edits a value, changes one the run will set, adds a section
    // and a key to a section the run will take out.
    ASSERT_NO_FATAL_FAILURE(edit("value=41", "value=42"));
    ASSERT_NO_FATAL_FAILURE(edit("language=en", "language=fr"));
    ASSERT_NO_FATAL_FAILURE(edit("link=1\n", "link=1\nadded=3\n[mine]\nk=1\n"));
    {
        ZeSettings settings; // the quit
        EXPECT_EQ(settings.value("kept/value").toInt(), 41) << "the run reads its own copy";
        settings.setValue("language/language", QStringLiteral("de"));
        settings.remove("process");
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_TRUE(settings.save());
    }
    ZeIniText::Map written;
    ASSERT_TRUE(ZeIniText::read(fileBytes(folder.ini()), &written));
    EXPECT_EQ(written.keys().join(' ').toStdString(),
              "audio/driver kept/value language/language mine/k process/added");
    EXPECT_EQ(written.value("kept/value").value.toInt(), 42) << "the user's edit stays";
    EXPECT_EQ(written.value("language/language").value.toString().toStdString(), "de") << "the run's change wins";
    EXPECT_EQ(written.value("mine/k").value.toInt(), 1);
    EXPECT_EQ(written.value("process/added").value.toInt(), 3) << "added after the run's copy was read";
    // An edit after a save of the run stays at its next save too.
    ASSERT_NO_FATAL_FAILURE(edit("language=de", "language=en"));
    {
        ZeSettings settings;
        settings.setValue("audio/driver", QStringLiteral("Other"));
        EXPECT_TRUE(settings.save());
    }
    written.clear();
    ASSERT_TRUE(ZeIniText::read(fileBytes(folder.ini()), &written));
    EXPECT_EQ(written.value("language/language").value.toString().toStdString(), "en");
    EXPECT_EQ(written.value("audio/driver").value.toString().toStdString(), "Other");
    EXPECT_EQ(warnings.count(), 0);
    EXPECT_EQ(besideTheFile(folder.ini()), QStringList());
}

TEST(SettingsDamage, AFileWithLinesThatAreNoSettingsIsKeptAsideAndWhatCouldBeReadHolds)
{
    // A stray line: the box said the save had failed, while it had worked.
    // All junk: rewritten with no copy of it kept.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool readable; // kUserFile's keys are in it
    } cases[] = {
        {"stray line", kUserFile + "just some words\n", true},
        {"all junk", QByteArray("\x01\x02 not a setting \xff\xfe\n[[[\n"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("damage-") + QString::fromLatin1(c.name).replace(' ', '-'));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), c.bytes));
        ulmitest::WarningRecorder warnings;
        {
            ZeSettings settings;
            // Kept before anything is written.
            EXPECT_EQ(fileBytes(folder.ini() + ".bad"), c.bytes);
            ASSERT_EQ(warnings.count(), 1);
            EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Settings error");
            EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                      QStringLiteral("%1 has lines that cannot be read as settings; it was kept aside as %1.bad, and "
                                     "the settings that could be read from it are kept.")
                          .arg(folder.ini())
                          .toStdString());
            EXPECT_EQ(settings.value("kept/value").toInt(), c.readable ? 41 : 0);
            settings.setValue("audio/driver", QStringLiteral("Silent Output"));
            EXPECT_TRUE(settings.save());
        }
        {
            ZeSettings settings;
            EXPECT_EQ(settings.value("language/language").toString().toStdString(), c.readable ? "en" : "");
            settings.setValue("appwindow/state", QByteArray(300, 'w'));
            EXPECT_TRUE(settings.save());
        }
        EXPECT_EQ(warnings.count(), 1) << "no word but the box";
        const QSettings written(folder.ini(), QSettings::IniFormat);
        EXPECT_EQ(written.value("kept/value").toInt(), c.readable ? 41 : 0);
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
        EXPECT_EQ(written.value("appwindow/state").toByteArray(), QByteArray(300, 'w'));
        EXPECT_EQ(fileBytes(folder.ini()).indexOf("just some words"), -1);
        EXPECT_EQ(fileBytes(folder.ini() + ".bad"), c.bytes) << "still as it was";
    }
}

TEST(SettingsDamage, AFileWithLinesThatAreNoSettingsThatCannotBeKeptAsideStays)
{
    SettingsFolder folder(QStringLiteral("damage-stays"));
    const QByteArray bytes = kUserFile + "just some words\n";
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), bytes));
    ASSERT_TRUE(QDir().mkpath(folder.ini() + ".bad/inside"));
    ulmitest::WarningRecorder warnings;
    for (int owner = 0; owner < 2; ++owner) {
        ZeSettings settings;
        EXPECT_EQ(settings.value("kept/value").toInt(), 41) << "what could be read is used";
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_FALSE(settings.save());
        EXPECT_EQ(settings.value("audio/driver").toString().toStdString(), "Silent Output");
    }
    ASSERT_EQ(warnings.count(), 1) << "its failed saves add nothing";
    EXPECT_EQ(warnings.warnings[0].text.toStdString(),
              QStringLiteral("%1 has lines that cannot be read as settings and could not be kept aside as %1.bad: "
                             "Ulmisynth.ini.bad is a folder. It stays as it is, the settings that could be read from "
                             "it are used, and this run's settings are not saved.")
                  .arg(folder.ini())
                  .toStdString());
    EXPECT_EQ(fileBytes(folder.ini()), bytes) << "left as it was";
    EXPECT_TRUE(QFileInfo(folder.ini() + ".bad/inside").isDir());
}

TEST(SettingsDamage, AValueQtsOwnReaderDiesOfOrWaitsOnIsNoHarm)
{
    // Qt's reader, which every store used, ended the start with
    // std::bad_alloc on a few bytes of a list claiming gigabytes, and waited
    // for ever on a time whose zone named a FIFO; its writer died of a time
    // told in no known way. Such a value reads as absent and is written back
    // as it stood.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("zone"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto &row : hostileSettingsValues(fifo)) {
        SCOPED_TRACE(row.first);
        SettingsFolder folder(QStringLiteral("hostile-value"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile + "[odd]\nvalue=" + row.second + "\n"));
        ulmitest::WarningRecorder warnings;
        {
            FifoWatchdog watchdog(fifo, 3000);
            ZeSettings settings;
            EXPECT_FALSE(watchdog.freedAReader()) << "the store waited on the FIFO";
            EXPECT_EQ(settings.value("kept/value").toInt(), 41);
            EXPECT_FALSE(settings.value("odd/value").isValid());
            settings.setValue("audio/driver", QStringLiteral("Silent Output"));
            EXPECT_TRUE(settings.save());
        }
        EXPECT_EQ(warnings.count(), 0) << "no damage: a value of a kind not read";
        ZeIniText::Map before, after;
        ZeIniText::read(kUserFile + "[odd]\nvalue=" + row.second + "\n", &before);
        ASSERT_TRUE(ZeIniText::read(fileBytes(folder.ini()), &after));
        EXPECT_FALSE(after.value("odd/value").kept.isEmpty());
        EXPECT_EQ(after.value("odd/value").kept, before.value("odd/value").kept);
        EXPECT_EQ(after.value("audio/driver").value.toString().toStdString(), "Silent Output");
    }
}

TEST(SaveReport, TheFileSizeLimitIsNamedOnlyForAFileThatWasToGrowPastIt)
{
    SettingsFolder folder(QStringLiteral("save-limit"));
    const QString path = folder.root + "/file.txt";
    const int64_t bound = 64 * 1024;
    FileSizeLimit limit(bound);
    ASSERT_TRUE(limit.ok());
    const struct
    {
        qint64 bytes;
        const char *reason;
    } cases[] = {
        {-1, "the system refused to write it"}, // the writer does not know
        {100, "the system refused to write it"},
        {bound, "the system refused to write it"},
        {bound + 1, "the file-size limit of this session (ulimit -f) was reached"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(saveFailureReason(path, c.bytes).toStdString(), c.reason) << c.bytes;
}

TEST(SettingsSize, AFileFarLargerThanOursIsKeptAsideAndTheNextStoreIsNormal)
{
    // Sparse files: only their size matters. Past 2 GB Qt read the file as
    // empty and the exit wrote the defaults over it.
    const qint64 sizes[] = {ZeSettings::MaxFileSize + 1, qint64(3) << 30};
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        SettingsFolder folder(QStringLiteral("size-%1").arg(size));
        {
            QFile file(folder.ini());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[kept]\nvalue=7\n");
            file.close();
            ASSERT_EQ(::truncate(QFile::encodeName(folder.ini()).constData(), off_t(size)), 0);
        }
        ulmitest::WarningRecorder warnings;
        {
            ZeSettings settings;
            EXPECT_FALSE(settings.contains("kept/value")) << "nothing of it is read";
            settings.setValue("fresh/value", 1);
            EXPECT_TRUE(settings.save());
        }
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Settings error");
        EXPECT_EQ(warnings.warnings[0].text.toStdString(),
                  QStringLiteral("%1 is far larger than any settings file of this program (%2 bytes); it was kept "
                                 "aside as %1.bad, and the settings start from their defaults.")
                      .arg(folder.ini())
                      .arg(size)
                      .toStdString());
        EXPECT_EQ(QFileInfo(folder.ini() + ".bad").size(), size) << "kept as it was";
        EXPECT_LT(QFileInfo(folder.ini()).size(), 100);
        // The next store (the next start) reads what was written, and says
        // nothing.
        EXPECT_EQ(ZeSettings().value("fresh/value").toInt(), 1);
        EXPECT_EQ(warnings.count(), 1);
        QFile::remove(folder.ini() + ".bad");
    }
}

TEST(SettingsSize, AFileSetAsideAsTheProgramEndsWaitsForNoClick)
{
    // A store made during shut-down, or after a quit by signal, meets the
    // oversized file: no box may run then.
    SettingsFolder folder(QStringLiteral("size-at-exit"));
    const auto plant = [&] {
        QFile file(folder.ini());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::truncate(QFile::encodeName(folder.ini()).constData(), off_t(ZeSettings::MaxFileSize + 1)), 0);
    };
    ulmitest::WarningRecorder warnings;
    plant();
    {
        ZeSaveReportHold hold;
        ZeSettings settings;
        EXPECT_EQ(warnings.count(), 0) << "no box while the program is taken down";
    }
    EXPECT_EQ(warnings.count(), 1) << "told once the hold ends";
    QFile::remove(folder.ini() + ".bad");

    plant();
    ZeSettingsRun nextRun; // as the next run does
    setSaveFailuresToStderr(true);
    testing::internal::CaptureStderr();
    { ZeSettings settings; }
    const std::string told = testing::internal::GetCapturedStderr();
    setSaveFailuresToStderr(false);
    EXPECT_EQ(warnings.count(), 1) << "no box after a quit by signal";
    EXPECT_NE(told.find(QFile::encodeName(folder.ini() + ".bad").toStdString()), std::string::npos) << told;
    EXPECT_TRUE(QFileInfo::exists(folder.ini() + ".bad"));
    QFile::remove(folder.ini() + ".bad");
}

TEST(SettingsSize, AFileThatCannotBeKeptAsideIsToldAtTheFirstStoreWithWhy)
{
    // Once no word at the start, and at the exit "the damaged file there
    // could not be kept aside".
    SettingsFolder folder(QStringLiteral("size-stays"));
    const qint64 size = ZeSettings::MaxFileSize + 1;
    {
        QFile file(folder.ini());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[stays]\nvalue=7\n");
        ASSERT_TRUE(file.resize(size));
    }
    ASSERT_TRUE(QDir().mkpath(folder.ini() + ".bad/inside"));
    ulmitest::WarningRecorder warnings;
    for (int owner = 0; owner < 3; ++owner) {
        ZeSettings settings;
        EXPECT_EQ(warnings.count(), 1) << "told by the first store";
        EXPECT_FALSE(settings.contains("stays/value")) << "nothing of it is read";
        settings.setValue("fresh/value", owner);
        EXPECT_FALSE(settings.save());
    }
    ASSERT_EQ(warnings.count(), 1) << "its failed saves add nothing";
    EXPECT_EQ(warnings.warnings[0].title.toStdString(), "Settings error");
    EXPECT_EQ(warnings.warnings[0].text.toStdString(),
              QStringLiteral("%1 is far larger than any settings file of this program (%2 bytes) and could not be "
                             "kept aside as %1.bad: Ulmisynth.ini.bad is a folder. It stays as it is, the settings "
                             "start from their defaults, and this run's settings are not saved.")
                  .arg(folder.ini())
                  .arg(size)
                  .toStdString());
    EXPECT_EQ(QFileInfo(folder.ini()).size(), size) << "left as it was";
    EXPECT_TRUE(QFileInfo(folder.ini() + ".bad/inside").isDir());
}

TEST(SettingsSize, NoSaveMakesTheFileLargerThanTheBound)
{
    // A file just under the bound was saved past it (1,048,576 bytes in,
    // 1,049,035 out) and set aside by the next start, its keys gone.
    const QByteArray head = "[kept]\nvalue=7\n[pad]\nfill=";
    const struct
    {
        const char *name;
        qint64 size;     // of the user's file
        qint64 value;    // bytes of a value the run sets
        bool fits;
    } cases[] = {
        {"exactly the bound", ZeSettings::MaxFileSize, 0, false},
        {"just under it", ZeSettings::MaxFileSize - 20, 0, false},
        {"room for the run's keys", ZeSettings::MaxFileSize - 200, 0, true},
        {"a small file, a value past the bound", 100, ZeSettings::MaxFileSize, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("size-bound-%1").arg(c.size));
        const QByteArray user = head + QByteArray(int(c.size - head.size() - 1), 'x') + "\n";
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), user));
        ulmitest::WarningRecorder warnings;
        EXPECT_EQ(ZeSettings().value("kept/value").toInt(), 7) << "read at the start";
        for (int store = 0; store < 2; ++store) {
            ZeSettings settings;
            settings.setValue("waveOutput/folder", QStringLiteral("/recordings"));
            if (c.value > 0)
                settings.setValue("big/value", QByteArray(int(c.value), 'b'));
            EXPECT_EQ(settings.save(), c.fits);
            // The run keeps its settings either way.
            EXPECT_EQ(settings.value("kept/value").toInt(), 7);
            EXPECT_EQ(settings.value("waveOutput/folder").toString().toStdString(), "/recordings");
        }
        EXPECT_LE(QFileInfo(folder.ini()).size(), ZeSettings::MaxFileSize);
        EXPECT_FALSE(QFileInfo::exists(folder.ini() + ".bad"));
        if (c.fits) {
            EXPECT_EQ(warnings.count(), 0);
            continue;
        }
        EXPECT_EQ(fileBytes(folder.ini()), user) << "the old file, byte for byte";
        ASSERT_EQ(warnings.count(), 1) << "once for the file";
        const QString told = warnings.warnings[0].text;
        EXPECT_TRUE(told.startsWith(folder.ini() + " could not be saved: it would be "))
            << told.toStdString();
        EXPECT_TRUE(told.endsWith(" bytes long, more than the 1048576 bytes a settings file of this program may "
                                  "have."))
            << told.toStdString();
        // The next start reads it as it is, without a word.
        ZeSettingsRun next;
        EXPECT_EQ(ZeSettings().value("kept/value").toInt(), 7);
        EXPECT_EQ(warnings.count(), 1);
    }
}

TEST(SaveReport, FailuresDuringAHoldAreToldWhenTheLastHoldEnds)
{
    forgetReportedSaveFailures();
    ulmitest::WarningRecorder warnings;
    {
        ZeSaveReportHold outer;
        {
            ZeSaveReportHold inner;
            reportSaveFailure("/a/one.ini", "the disk is full");
            reportSaveFailure("/a/one.ini", "the disk is full");
        }
        reportSaveFailure("/a/two.xml", "the disk is full");
        EXPECT_EQ(warnings.count(), 0) << "no box while anything is held";
    }
    ASSERT_EQ(warnings.count(), 2);
    EXPECT_EQ(warnings.warnings[0].text, QStringLiteral("/a/one.ini could not be saved: the disk is full."));
    EXPECT_EQ(warnings.warnings[1].text, QStringLiteral("/a/two.xml could not be saved: the disk is full."));
    // A later owner may word its reason anew (another language, once the
    // window is gone): the file was told, and that is enough.
    reportSaveFailure("/a/two.xml", "the disk is full");
    reportSaveFailure("/a/two.xml", "der Datenträger ist voll");
    EXPECT_EQ(warnings.count(), 2) << "once per file";
    // A problem told as the one report about a file stands for its saves.
    reportFileProblem("Settings error", "/a/three.ini is hopeless.", "/a/three.ini");
    reportFileProblem("Settings error", "/a/three.ini is hopeless.", "/a/three.ini");
    reportSaveFailure("/a/three.ini", "the disk is full");
    EXPECT_EQ(warnings.count(), 3);
    forgetReportedSaveFailures();
}

// A writer of the store in the moment between making its lock file and
// locking it (Qt's order), played at the lock path by the sleeps of the
// store's wait: it takes its lock at the sleep lockAt and is done (its file
// removed) at doneAt; -1 for never.
struct GapWriter
{
    QByteArray path;
    int fd = -1;
    int sleeps = 0;
    int lockAt = -1;
    int doneAt = -1;
    bool lockedItsOwnFile = false;
};
GapWriter g_writer;

void gapWriterSleeps(int ms)
{
    GapWriter &w = g_writer;
    ++w.sleeps;
    if (w.sleeps == w.lockAt && ::flock(w.fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat held, there;
        w.lockedItsOwnFile = ::fstat(w.fd, &held) == 0 && ::lstat(w.path.constData(), &there) == 0
                             && held.st_ino == there.st_ino;
    }
    if (w.sleeps == w.doneAt) {
        ::unlink(w.path.constData());
        ::close(w.fd);
        w.fd = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(SettingsLock, AFreshLockNobodyHoldsYetIsLeftToItsWriter)
{
    const struct
    {
        const char *name;
        int lockAt, doneAt;
        bool saves;
    } cases[] = {
        // Locks it a moment later and finishes: then the save goes through.
        {"writer-finishes", 1, 3, true},
        // Never locks it within the wait (slow, or ended in that moment):
        // the file stays, and the save is refused as for a held lock.
        {"writer-silent", -1, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("fresh-lock-") + c.name);
        const QString lock = folder.ini() + ".lock";
        g_writer = GapWriter();
        g_writer.path = QFile::encodeName(lock);
        g_writer.fd = ::open(g_writer.path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(g_writer.fd, 0);
        g_writer.lockAt = c.lockAt;
        g_writer.doneAt = c.doneAt;
        struct stat made;
        ASSERT_EQ(::fstat(g_writer.fd, &made), 0);
        ulmitest::WarningRecorder warnings;
        QElapsedTimer clock;
        clock.start();
        setSleepHook(&gapWriterSleeps);
        bool saved = false;
        {
            ZeSettings settings;
            setSleepHook(nullptr);
            settings.setValue("kept/new", 1);
            saved = settings.save();
        }
        setSleepHook(nullptr);
        EXPECT_GT(g_writer.sleeps, 0) << "the fresh lock was waited for";
        EXPECT_EQ(saved, c.saves);
        if (c.lockAt > 0) {
            EXPECT_TRUE(g_writer.lockedItsOwnFile) << "the writer's lock file was removed from under it";
        }
        if (c.saves) {
            EXPECT_EQ(warnings.count(), 0);
            EXPECT_EQ(QSettings(folder.ini(), QSettings::IniFormat).value("kept/new").toInt(), 1);
            continue;
        }
        EXPECT_GE(clock.elapsed(), ZeSettings::kLockWaitMs);
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_EQ(warnings.warnings[0].text, folder.ini() + " could not be saved: another program holds its lock file "
                                                 + lock + ".");
        struct stat there;
        EXPECT_EQ(::lstat(g_writer.path.constData(), &there), 0);
        EXPECT_EQ(there.st_ino, made.st_ino) << "the writer's lock file stays";
        EXPECT_FALSE(QFileInfo::exists(folder.ini()));
        ::close(g_writer.fd);
    }
}

// Run only as the child of the test below, in a process of its own: before
// the lock path was checked, this save never came back.
TEST(SettingsLockChild, SavesWhateverIsAtTheLockPath)
{
    const QString root = qEnvironmentVariable(kChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "the child of SettingsLock.SomethingAtTheLockPathNeverBlocksASave";
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    const bool saves = qEnvironmentVariableIsSet(kChildSaves);
    ulmitest::WarningRecorder warnings(-1);
    {
        ZeSettings settings;
        EXPECT_EQ(settings.value("kept/value").toInt(), 7) << "the user's settings are read";
        settings.setValue("kept/new", 1);
        EXPECT_EQ(settings.value("kept/new").toInt(), 1);
        EXPECT_EQ(settings.save(), saves);
    }
    // The rest of the run sees its own changes.
    EXPECT_EQ(ZeSettings().value("kept/new").toInt(), 1);
    EXPECT_EQ(ZeSettings().value("kept/value").toInt(), 7);
    EXPECT_EQ(warnings.count(), saves ? 0 : 1);
}

// A lock file as Qt leaves it when its holder dies: pid, application name,
// host name and machine id, a line each. One of another host has no
// machine id (as older ones have none), else Qt would go by that. Its time
// is some seconds past (ahead for a clock set back), still young enough
// for Qt to wait for it.
void writeStaleLock(const QString &lock, const QString &host = QSysInfo::machineHostName(), int ageSeconds = 10)
{
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(staleLockText(deadPid(), QStringLiteral("ulmi_tests_core"), host,
                              host == QSysInfo::machineHostName() ? QSysInfo::machineUniqueId() : QByteArray()));
    }
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    const struct timeval times[2] = {{now.tv_sec - ageSeconds, 0}, {now.tv_sec - ageSeconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(lock).constData(), times), 0);
}

TEST(SettingsLock, SomethingAtTheLockPathNeverBlocksASave)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &lock)> make;
        const char *reason; // %1: the lock file
    } cases[] = {
        {"fifo", [](const QString &lock) { ::mkfifo(QFile::encodeName(lock).constData(), 0600); },
         "its lock file %1 cannot be taken: something other than a regular file (a folder, a FIFO or a device) "
         "is in the file's place"},
        {"folder", [](const QString &lock) { QDir().mkpath(lock); },
         "its lock file %1 cannot be taken: something other than a regular file (a folder, a FIFO or a device) "
         "is in the file's place"},
        {"link-to-fifo",
         [](const QString &lock) {
             ::mkfifo(QFile::encodeName(lock + ".fifo").constData(), 0600);
             QFile::link(lock + ".fifo", lock);
         },
         "its lock file %1 cannot be taken: a symbolic link is in the file's place; it is not written through"},
        // Another name of a file of the user's, which is not ours to lock
        // or remove.
        {"hard-link",
         [](const QString &lock) {
             writeStaleLock(lock + ".users");
             ::link(QFile::encodeName(lock + ".users").constData(), QFile::encodeName(lock).constData());
         },
         "its lock file %1 cannot be taken: a hard link is in the file's place (the file has other names too); it "
         "is not written through"},
        // A lock whose holder lives (this process, by Qt's own lock file)
        // is refused after a moment's wait; Qt would wait until it is 30 s old.
        {"held", [](const QString &) {}, "another program holds its lock file %1"},
        // Stale locks nobody holds, which Qt waited for until they were 30 s
        // old, or could only clear through a file beside them that it stalls
        // or blocks on for ever: cleared, and the save goes through.
        {"dead-pid-other-host", [](const QString &lock) { writeStaleLock(lock, "renamed-host"); }, nullptr},
        {"dead-pid-ahead-of-the-clock",
         [](const QString &lock) { writeStaleLock(lock, QSysInfo::machineHostName(), -3600); }, nullptr},
        {"dead-pid-fifo-beside",
         [](const QString &lock) {
             writeStaleLock(lock);
             ::mkfifo(QFile::encodeName(lock + ".rmlock").constData(), 0600);
         },
         nullptr},
        {"dead-pid-file-beside",
         [](const QString &lock) {
             writeStaleLock(lock);
             QFile(lock + ".rmlock").open(QIODevice::WriteOnly);
         },
         nullptr},
        {"dead-pid-folder-beside",
         [](const QString &lock) {
             writeStaleLock(lock);
             QDir().mkpath(lock + ".rmlock");
         },
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("lock-") + c.name);
        {
            QSettings user(folder.ini(), QSettings::IniFormat);
            user.setValue("kept/value", 7);
        }
        const QString lock = folder.ini() + ".lock";
        c.make(lock);
        const QByteArray beside = QFile::encodeName(lock + ".rmlock");
        struct stat st;
        const bool besideThere = ::lstat(beside.constData(), &st) == 0;
        QLockFile held(lock);
        if (QLatin1String(c.name) == QLatin1String("held")) {
            ASSERT_TRUE(held.tryLock(0));
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildRoot, folder.root);
        if (!c.reason)
            env.insert(kChildSaves, QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SettingsLockChild.SavesWhateverIsAtTheLockPath")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        const bool ended = child.waitForFinished(20000);
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        if (!ended) {
            ADD_FAILURE() << "the save waited at the lock path";
            continue;
        }
        EXPECT_LT(clock.elapsed(), 10000);
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[       OK ] SettingsLockChild"))) << out.toStdString();
        if (!c.reason) {
            EXPECT_EQ(::lstat(beside.constData(), &st) == 0, besideThere) << "what lies beside is left alone";
            EXPECT_FALSE(err.contains(QStringLiteral("could not be saved"))) << err.toStdString();
            EXPECT_EQ(QSettings(folder.ini(), QSettings::IniFormat).value("kept/new").toInt(), 1);
            EXPECT_NE(::lstat(QFile::encodeName(lock).constData(), &st), 0) << "Qt's own lock went with its save";
            continue;
        }
        EXPECT_TRUE(err.contains(QStringLiteral("Ulmisynth: ") + folder.ini() + QStringLiteral(" could not be saved: ")
                                 + QString::fromLatin1(c.reason).arg(lock) + "."))
            << err.toStdString();

        // The user's file is as it was, and what is at the lock path stays.
        QSettings user(folder.ini(), QSettings::IniFormat);
        EXPECT_EQ(user.value("kept/value").toInt(), 7);
        EXPECT_FALSE(user.contains("kept/new"));
        EXPECT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    }
}

// ---------------------------------------------------------------- the store made simple

const char *const kScenario = "ULMI_SETTINGS_SCENARIO";
// The child's TMPDIR, set once the test program has started.
const char *const kChildTmpdir = "ULMI_SETTINGS_CHILD_TMPDIR";

// This test program again, running SettingsScenarioChild.Runs with scenario
// over the settings folder root; answers its exit code (-1: it did not end
// normally, -2: not within 30 s) and what it wrote.
int runScenario(const char *scenario, const QString &root, QString *out = nullptr,
                const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kScenario, QString::fromLatin1(scenario));
    env.insert(kChildRoot, root);
    for (const QString &name : extra.keys())
        env.insert(name, extra.value(name));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SettingsScenarioChild.Runs")});
    if (!child.waitForStarted(10000))
        return -2;
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    if (out)
        *out = QString::fromLocal8Bit(child.readAll());
    if (!ended)
        return -2;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// The exit save of the program, as app/UlmiProgram registers it: the window
// keeps its size when the display goes away.
void saveAtExit()
{
    ZeSettings settings;
    settings.setValue("appwindow/size", QSize(640, 480));
    if (!settings.save())
        std::_Exit(3);
}

// Run only as the child of the tests below.
TEST(SettingsScenarioChild, Runs)
{
    const QByteArray scenario = qgetenv(kScenario);
    const QString root = qEnvironmentVariable(kChildRoot);
    if (scenario.isEmpty())
        GTEST_SKIP() << "the child of the SettingsStoreMadeSimple tests";
    if (scenario == "noproc") {
        // /proc hidden by an empty disk in a mount namespace of its own.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)
            GTEST_SKIP() << "no /proc of its own: " << std::strerror(errno);
        ASSERT_FALSE(QFileInfo::exists("/proc/self/fd"));
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    // Set here: the test program's own start needs a temporary folder.
    if (qEnvironmentVariableIsSet(kChildTmpdir))
        qputenv("TMPDIR", qgetenv(kChildTmpdir));
    // A run as the single application opens it, never taken down by exit().
    auto *run = new ZeSettingsRun;
    ulmitest::WarningRecorder warnings(-1);
    // The start reads the settings (here no file is there yet, as at a
    // first start).
    EXPECT_EQ(ZeSettings().value("kept/value").toInt(), scenario == "noproc" ? 41 : 0);
    if (scenario == "exit") {
        ASSERT_EQ(std::atexit(&saveAtExit), 0);
    }
    {
        // The first write of the run (Setup, then Escape).
        ZeSettings settings;
        settings.setValue("audio/mainOutput", QStringLiteral("Out 1"));
        EXPECT_TRUE(settings.save());
    }
    if (scenario == "exit")
        std::exit(0); // as Qt's when the display goes away
    if (scenario == "killed") {
        ::raise(SIGKILL);
    }
    {
        ZeSettings settings;
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_TRUE(settings.save());
    }
    EXPECT_EQ(warnings.count(), 0);
    delete run;
}

TEST(SettingsStoreMadeSimple, AnExitSaveAfterTheRunsFirstWriteIsSaved)
{
    // Its working folder was made by the first write, after the exit
    // handler: exit() destroyed it first, and the exit save crashed
    // (SIGSEGV), the run's settings lost.
    const QString root = ulmitest::tempRoot() + "/scenario-exit";
    QDir(root).removeRecursively();
    QString out;
    EXPECT_EQ(runScenario("exit", root, &out), 0) << out.toStdString();
    const QSettings written(root + "/Kestrova/Ulmisynth.ini", QSettings::IniFormat);
    EXPECT_EQ(written.value("audio/mainOutput").toString().toStdString(), "Out 1");
    EXPECT_EQ(written.value("appwindow/size").toSize(), QSize(640, 480));
}

TEST(SettingsStoreMadeSimple, SavesNeedNoTemporaryFolder)
{
    // Every save failed ("the system refused to write it") when TMPDIR was
    // a file or missing; as root a folder was made at "/" then.
    const QString base = ulmitest::tempRoot() + "/scenario-tmpdir";
    QDir(base).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_NO_FATAL_FAILURE(writeFile(base + "/a-file", "not a folder"));
    const QStringList rootBefore = QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const struct
    {
        const char *name;
        QString tmpdir;
    } cases[] = {
        {"a regular file", base + "/a-file"},
        {"missing", base + "/missing"},
        {"a file's child", base + "/a-file/below"},
        {"not writable", base + "/read-only"}, // for root only as a mode
    };
    ASSERT_TRUE(QDir().mkpath(base + "/read-only"));
    ASSERT_TRUE(QFile::setPermissions(base + "/read-only", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = base + "/home-" + QString::fromLatin1(c.name).replace(' ', '-').replace('\'', '-');
        QProcessEnvironment env;
        env.insert(kChildTmpdir, c.tmpdir);
        QString out;
        EXPECT_EQ(runScenario("tmpdir", root, &out, env), 0) << out.toStdString();
        const QSettings written(root + "/Kestrova/Ulmisynth.ini", QSettings::IniFormat);
        EXPECT_EQ(written.value("audio/mainOutput").toString().toStdString(), "Out 1");
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
        EXPECT_EQ(besideTheFile(root + "/Kestrova/Ulmisynth.ini"), QStringList()) << "nothing of the run stays";
    }
    EXPECT_FALSE(QFileInfo::exists(base + "/missing")) << "nothing made where TMPDIR points";
    EXPECT_EQ(QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), rootBefore)
        << "nothing made at /";
}

TEST(SettingsStoreMadeSimple, WithoutProcTheSettingsAreReadAndSaved)
{
    // Without /proc every stored setting read as absent, with no word.
    const QString root = ulmitest::tempRoot() + "/scenario-noproc";
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/Kestrova"));
    ASSERT_NO_FATAL_FAILURE(writeFile(root + "/Kestrova/Ulmisynth.ini", kUserFile));
    QString out;
    EXPECT_EQ(runScenario("noproc", root, &out), 0) << out.toStdString();
    if (out.contains("no /proc of its own"))
        GTEST_SKIP() << out.toStdString();
    EXPECT_NE(out.indexOf("[       OK ] SettingsScenarioChild"), -1) << out.toStdString();
    const QSettings written(root + "/Kestrova/Ulmisynth.ini", QSettings::IniFormat);
    EXPECT_EQ(written.value("kept/value").toInt(), 41);
    EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
}

TEST(SettingsStoreMadeSimple, AKilledRunLeavesNothingBesideTheFile)
{
    // Each SIGKILL left a private folder in the temporary folder for good,
    // and later a working file beside the settings that the next start had
    // to clear.
    const QString root = ulmitest::tempRoot() + "/scenario-killed";
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/tmp"));
    QProcessEnvironment env;
    env.insert(kChildTmpdir, root + "/tmp");
    const QString ini = root + "/Kestrova/Ulmisynth.ini";
    for (int kill = 0; kill < 3; ++kill) {
        SCOPED_TRACE(kill);
        EXPECT_EQ(runScenario("killed", root, nullptr, env), -1) << "killed";
        EXPECT_EQ(besideTheFile(ini), QStringList());
        EXPECT_EQ(QDir(root + "/tmp").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
        // The next start reads what the killed run saved.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
        {
            ZeSettingsRun run;
            EXPECT_EQ(ZeSettings().value("audio/mainOutput").toString().toStdString(), "Out 1");
        }
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ulmitest::tempRoot() + "/settings");
    }
}

TEST(SettingsStoreMadeSimple, KeysQtWritesBackAnotherWayNeverStopTheSaves)
{
    // Qt reads these without error and writes them back in its own way:
    // the key list read back never matched, and every save failed for good.
    const char *const lines[] = {"a//b=1", "=5", "/lead=2", "x\\\\y=3", "[sec/]\nk=4"};
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        SettingsFolder folder(QStringLiteral("odd-key"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), "[kept]\nvalue=41\n" + QByteArray(line) + "\n"));
        ulmitest::WarningRecorder warnings;
        for (int owner = 0; owner < 2; ++owner) {
            ZeSettings settings;
            EXPECT_EQ(settings.value("kept/value").toInt(), 41);
            settings.setValue("audio/owner", owner);
            EXPECT_TRUE(settings.save()) << owner;
        }
        EXPECT_EQ(warnings.count(), 0);
        EXPECT_FALSE(QFileInfo::exists(folder.ini() + ".bad"));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini() + ".copy", fileBytes(folder.ini())));
        const QSettings written(folder.ini() + ".copy", QSettings::IniFormat);
        EXPECT_EQ(written.value("audio/owner").toInt(), 1);
        EXPECT_EQ(written.value("kept/value").toInt(), 41);
        EXPECT_EQ(written.allKeys().size(), 3) << fileBytes(folder.ini()).toStdString();
    }
}

TEST(SettingsStoreMadeSimple, AByteOrderMarkOrCrLfIsNoDamageAndUtf16IsSetAsideWithoutItsFragments)
{
    QByteArray utf16("\xff\xfe");
    for (const char c : kUserFile) {
        utf16.append(c);
        utf16.append('\0');
    }
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool damaged;
    } cases[] = {
        {"byte-order mark", "\xef\xbb\xbf" + kUserFile, false},
        {"crlf", QByteArray(kUserFile).replace("\n", "\r\n"), false},
        {"utf-16", utf16, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("encoding-") + c.name);
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), c.bytes));
        ulmitest::WarningRecorder warnings;
        {
            ZeSettings settings;
            EXPECT_EQ(settings.value("kept/value").toInt(), c.damaged ? 0 : 41);
            settings.setValue("audio/driver", QStringLiteral("Silent Output"));
            EXPECT_TRUE(settings.save());
        }
        EXPECT_EQ(warnings.count(), c.damaged ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(folder.ini() + ".bad"), c.damaged);
        const QByteArray saved = fileBytes(folder.ini());
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini() + ".copy", saved));
        const QSettings written(folder.ini() + ".copy", QSettings::IniFormat);
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
        if (!c.damaged) {
            EXPECT_EQ(written.value("kept/value").toInt(), 41);
            EXPECT_EQ(written.value("language/language").toString().toStdString(), "en");
            continue;
        }
        EXPECT_EQ(fileBytes(folder.ini() + ".bad"), c.bytes);
        EXPECT_EQ(written.allKeys(), QStringList{"audio/driver"}) << saved.toStdString();
        EXPECT_FALSE(saved.contains("%00") || saved.contains("\\0") || saved.contains('\0')) << saved.toStdString();
    }
}

TEST(SettingsStoreMadeSimple, ADamagedFileBehindASettingsLinkIsSetAsideBesideItAndTheLinkStays)
{
    // The link itself went to ".bad" and a plain file took its place; the
    // file it led to stayed damaged and was never written again.
    const struct
    {
        const char *name;
        QByteArray bytes;
        qint64 size; // made this large (sparse); 0: as it is
        const char *kept;
    } cases[] = {
        {"stray line", kUserFile + "just some words\n", 0, "41"},
        {"far too large", kUserFile, ZeSettings::MaxFileSize + 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("linked-") + QString::fromLatin1(c.name).replace(' ', '-'));
        const QString target = folder.root + "/dotfiles/Ulmisynth.ini";
        ASSERT_TRUE(QDir().mkpath(folder.root + "/dotfiles"));
        ASSERT_NO_FATAL_FAILURE(writeFile(target, c.bytes));
        if (c.size > 0) {
            ASSERT_EQ(::truncate(QFile::encodeName(target).constData(), off_t(c.size)), 0);
        }
        ASSERT_TRUE(QFile::link(target, folder.ini()));
        ulmitest::WarningRecorder warnings;
        {
            ZeSettings settings;
            EXPECT_EQ(settings.value("kept/value").toString().toStdString(), c.kept);
            settings.setValue("audio/driver", QStringLiteral("Silent Output"));
            EXPECT_TRUE(settings.save());
        }
        ASSERT_EQ(warnings.count(), 1);
        EXPECT_TRUE(warnings.warnings[0].text.contains(target + ".bad")) << warnings.warnings[0].text.toStdString();
        EXPECT_EQ(QFileInfo(folder.ini()).symLinkTarget(), target) << "still the link";
        EXPECT_FALSE(QFileInfo::exists(folder.ini() + ".bad"));
        EXPECT_EQ(QFileInfo(target + ".bad").size(), c.size > 0 ? c.size : c.bytes.size());
        const QSettings written(target, QSettings::IniFormat);
        EXPECT_EQ(written.value("kept/value").toString().toStdString(), c.kept);
        EXPECT_EQ(written.value("audio/driver").toString().toStdString(), "Silent Output");
    }
}

TEST(SettingsStoreMadeSimple, WhatAnotherUserPutsBesideTheFileIsNeverOpened)
{
    // Where another user may write the folder (made 0777 under umask 000),
    // the run's working file beside the settings could be replaced mid-run:
    // by a link, and the exit wrote INI text into the file it led to; by a
    // FIFO, and the exit hung in its open; by a folder, and the exit told
    // "the system refused to write it". The run now holds nothing there.
    const struct
    {
        const char *name;
        std::function<void(const QString &path, const QString &victim)> plant;
    } cases[] = {
        {"a link to a file of the user's", [](const QString &path, const QString &victim) { QFile::link(victim, path); }},
        {"a FIFO", [](const QString &path, const QString &) { ::mkfifo(QFile::encodeName(path).constData(), 0666); }},
        {"a folder", [](const QString &path, const QString &) { QDir().mkpath(path); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder(QStringLiteral("planted-") + QString::fromLatin1(c.name).replace(' ', '-'));
        ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile));
        const QString victim = folder.root + "/victim";
        ASSERT_NO_FATAL_FAILURE(writeFile(victim, "the user's own\n"));
        ulmitest::WarningRecorder warnings;
        const mode_t mask = ::umask(0);
        {
            ZeSettings settings;
            settings.setValue("audio/driver", QStringLiteral("Silent Output"));
            EXPECT_TRUE(settings.save());
            const QStringList beside = besideTheFile(folder.ini());
            EXPECT_EQ(beside, QStringList()) << "nothing of the run beside the user's file";
            // Another user puts something in place of whatever lies there.
            QStringList planted;
            for (const QString &name : beside) {
                const QString path = QFileInfo(folder.ini()).dir().filePath(name);
                QFile::remove(path);
                c.plant(path, victim);
                planted << path;
            }
            std::vector<std::unique_ptr<FifoWatchdog>> watchdogs;
            for (const QString &path : planted)
                watchdogs.push_back(std::make_unique<FifoWatchdog>(path, 3000));
            settings.setValue("appwindow/state", QByteArray(300, 'w'));
            EXPECT_TRUE(settings.save()); // as at the exit
            for (auto &watchdog : watchdogs)
                EXPECT_FALSE(watchdog->freedAReader()) << "the save waited on a FIFO";
            for (const QString &path : planted) {
                QFile::remove(path);
                QDir(path).removeRecursively();
            }
        }
        ::umask(mask);
        EXPECT_EQ(fileBytes(victim), QByteArray("the user's own\n"));
        EXPECT_EQ(warnings.count(), 0);
        const QSettings written(folder.ini(), QSettings::IniFormat);
        EXPECT_EQ(written.value("kept/value").toInt(), 41);
        EXPECT_EQ(written.value("appwindow/state").toByteArray(), QByteArray(300, 'w'));
    }
    // The folders a first save makes are the user's alone, whatever the
    // umask.
    SettingsFolder fresh(QStringLiteral("planted-fresh"));
    ASSERT_TRUE(QDir(fresh.root).removeRecursively());
    const mode_t mask = ::umask(0);
    {
        ZeSettings settings;
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_TRUE(settings.save());
    }
    ::umask(mask);
    for (const QString &made : {fresh.root, fresh.root + "/Kestrova"}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made.toStdString();
    }
}

TEST(SettingsStoreMadeSimple, AFileThatCannotBeReadIsNotWrittenOverAndTheSaveSaysSo)
{
    SettingsFolder folder(QStringLiteral("unreadable"));
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile));
    ulmitest::WarningRecorder warnings;
    {
        ulmitest::ReadDenied denied(folder.ini());
        ZeSettings settings;
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_FALSE(settings.save());
    }
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.warnings[0].text.toStdString(),
              (folder.ini() + " could not be saved: the file there could not be read, and a save would lose what it holds.")
                  .toStdString());
    EXPECT_EQ(fileBytes(folder.ini()), kUserFile);
}

TEST(SettingsStoreMadeSimple, TheFileTakenAwayDuringTheRunLosesNoSetting)
{
    // Qt read a missing file as empty and wrote the new keys alone.
    SettingsFolder folder(QStringLiteral("file-gone"));
    ASSERT_NO_FATAL_FAILURE(writeFile(folder.ini(), kUserFile));
    ulmitest::WarningRecorder warnings;
    {
        ZeSettings settings;
        settings.setValue("audio/driver", QStringLiteral("Silent Output"));
        EXPECT_TRUE(settings.save());
        ASSERT_TRUE(QFile::remove(settings.fileName()));
        settings.setValue("appwindow/state", QByteArray(300, 'w'));
        EXPECT_TRUE(settings.save());
    }
    EXPECT_EQ(warnings.count(), 0);
    expectEveryKey(folder.ini());
}

} // namespace
