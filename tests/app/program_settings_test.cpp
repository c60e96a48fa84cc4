// The real program's settings, headless, recording into "Wave File Output"
// and ended by SIGTERM: a German user's file on a full disk, under a used-up
// quota (a preloaded library fails the writes, tests/helpers/quota_shim.cpp)
// and in a read-only folder shows that user's settings and language, and the
// save at the quit keeps them once there is room again; an edit made while
// the program runs is kept; nothing but the settings file is ever beside it;
// a file near its bound is never saved past it. The full disk and the
// read-only folder are mounts of a child of this test in a mount namespace
// of its own (as root; skipped where there is none).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/ZeSettings.h"

#ifndef ULMI_PROGRAM_PATH
#define ULMI_PROGRAM_PATH ""
#endif
#ifndef ULMI_QUOTA_SHIM
#define ULMI_QUOTA_SHIM ""
#endif

namespace {

// A home of the program's own: the settings folder (config/Kestrova), the
// runtime folder and the folder the recording goes to, outside the
// settings folder so that a full or read-only one leaves the sound alone.
struct SettingsHome
{
    explicit SettingsHome(const QString &path) : root(path) {}

    QString root;
    QString config = root + QStringLiteral("/config");
    QString folder = config + QStringLiteral("/Kestrova");
    QString ini = folder + QStringLiteral("/Ulmisynth.ini");
    QString runtime = root + QStringLiteral("/run");
    QString wav = root + QStringLiteral("/wav");

    // A German user's file, in Qt's format, with a setting of the sound
    // that is not the default (the left ear's frequency, 0.666) and one the
    // program does not know; extra lines at its end.
    QByteArray userFile(const QByteArray &extra = {}) const
    {
        return "[audio]\ndriver=Wave File Output\n\n[kept]\nvalue=41\n\n[language]\nlanguage=de\n\n"
               "[process]\nleftFrequency=0.25\n\n[waveOutput]\nfolder="
               + QFile::encodeName(wav) + "\n" + extra;
    }

    // The folders, and the settings folder's file (its folder made
    // already when there is a disk of its own there).
    bool make(const QByteArray &settings) const
    {
        for (const QString &f : {folder, runtime, wav}) {
            if (!QDir().mkpath(f))
                return false;
        }
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile f(ini);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(settings) == settings.size();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("LANG"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        return env;
    }

    // Everything in the settings' folder tree, hidden files too.
    QStringList configEntries() const
    {
        QStringList entries;
        QDirIterator it(config, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(config).relativeFilePath(it.next());
        entries.sort();
        return entries;
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// The program started in a home, no core file should a signal end it.
class SettingsProgram : public QProcess
{
public:
    ~SettingsProgram() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }

    // Started, and through its start (the recording's file is made), while
    // what each look sees of the settings folder is passed to look.
    ::testing::AssertionResult begin(const SettingsHome &home, const QProcessEnvironment &env,
                                     const std::function<void()> &look = {})
    {
        setProcessEnvironment(env);
        start(QStringLiteral(ULMI_PROGRAM_PATH), QStringList());
        if (!waitForStarted(10000))
            return ::testing::AssertionFailure() << "not started";
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000 && !waitForFinished(50)) {
            if (look)
                look();
            if (!QDir(home.wav).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty())
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the start did not get through: "
                                             << (state() == QProcess::Running ? "still running" : "ended") << ", "
                                             << QString::fromLocal8Bit(readAllStandardError()).toStdString();
    }

    // SIGTERM, the normal end, and what the program said on stderr.
    ::testing::AssertionResult end(QString *said)
    {
        if (::kill(static_cast<pid_t>(processId()), SIGTERM) != 0)
            return ::testing::AssertionFailure() << "no SIGTERM: " << std::strerror(errno);
        if (!waitForFinished(30000))
            return ::testing::AssertionFailure() << "no exit after SIGTERM";
        *said = QString::fromLocal8Bit(readAllStandardError());
        if (exitStatus() != QProcess::NormalExit || exitCode() != 0)
            return ::testing::AssertionFailure()
                   << (exitStatus() == QProcess::CrashExit ? "signal " : "code ") << exitCode() << ": "
                   << said->toStdString();
        return ::testing::AssertionSuccess();
    }

protected:
    void setupChildProcess() override
    {
        struct rlimit cores = {0, 0};
        setrlimit(RLIMIT_CORE, &cores);
    }
};

// What a German user's file holds after a save at the quit, in a run
// that showed that user's settings: the user's own keys as they were, the
// window's, and no save failure told.
void expectTheUsersSettingsSaved(const SettingsHome &home, const QString &said)
{
    EXPECT_FALSE(said.contains(QStringLiteral("gespeichert"))) << said.toStdString();
    const QSettings s(home.ini, QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("kept/value")).toInt(), 41);
    EXPECT_EQ(s.value(QStringLiteral("language/language")).toString().toStdString(), "de");
    EXPECT_DOUBLE_EQ(s.value(QStringLiteral("process/leftFrequency")).toDouble(), 0.25);
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_EQ(s.value(QStringLiteral("waveOutput/folder")).toString().toStdString(), home.wav.toStdString());
    EXPECT_EQ(home.configEntries().join(' ').toStdString(), "Kestrova Kestrova/Ulmisynth.ini");
}

// Two runs on a German user's file in a settings folder without room for
// it; the second gets room back (room) before its quit. The first tells
// the cause in German, the file kept whole; the second saves the user's
// settings and its own.
void runTwoWithoutRoom(const SettingsHome &full, const SettingsHome &roomy, const QProcessEnvironment &fullEnv,
                       const QProcessEnvironment &roomyEnv, const std::function<void()> &room,
                       const QString &germanCause)
{
    const QByteArray before = fileBytes(full.ini);
    SettingsProgram stays, freed;
    ASSERT_TRUE(stays.begin(full, fullEnv));
    ASSERT_TRUE(freed.begin(roomy, roomyEnv));
    room();
    QString staysSaid, freedSaid;
    ASSERT_TRUE(stays.end(&staysSaid));
    ASSERT_TRUE(freed.end(&freedSaid));

    EXPECT_EQ(fileBytes(full.ini).toStdString(), before.toStdString()) << "the user's file, whole";
    EXPECT_TRUE(staysSaid.contains(QStringLiteral("Ulmisynth: ") + full.ini
                                   + QStringLiteral(" konnte nicht gespeichert werden: ") + germanCause
                                   + QLatin1Char('.')))
        << staysSaid.toStdString();
    EXPECT_EQ(staysSaid.count(QStringLiteral("gespeichert")), 1) << staysSaid.toStdString();
    {
        SCOPED_TRACE("room at the quit");
        expectTheUsersSettingsSaved(roomy, freedSaid);
    }
}

const char *const kChildHow = "ULMI_PROGRAM_SETTINGS_HOW";
const char *const kChildRoot = "ULMI_PROGRAM_SETTINGS_ROOT";

// Run only as the child of the tests below, in a mount namespace of its
// own: two settings folders each a disk of 64 KiB full to its last block,
// or two read-only settings folders.
TEST(ProgramSettingsChild, Runs)
{
    const QByteArray how = qgetenv(kChildHow);
    const QString root = qEnvironmentVariable(kChildRoot);
    if (how.isEmpty())
        GTEST_SKIP() << "the child of ProgramSettings.OnAFullDisk… and ProgramSettings.InAReadOnlyFolder…";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
    const SettingsHome full(root + QStringLiteral("/stays")), roomy(root + QStringLiteral("/room"));
    std::vector<QByteArray> fillers, folders;
    for (const SettingsHome *home : {&full, &roomy}) {
        ASSERT_TRUE(QDir().mkpath(home->config));
        const QByteArray config = QFile::encodeName(home->config);
        if (how == "full" && ::mount("tmpfs", config.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
        ASSERT_TRUE(home->make(home->userFile()));
        if (how == "full") {
            fillers.push_back(QFile::encodeName(home->config + QStringLiteral("/filler")));
            const int fd = ::open(fillers.back().constData(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(512, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        } else {
            folders.push_back(QFile::encodeName(home->folder));
            const char *at = folders.back().constData();
            if (::mount(at, at, nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                GTEST_SKIP() << "no disk of its own: " << std::strerror(errno);
        }
    }
    if (how == "full") {
        runTwoWithoutRoom(
            full, roomy, full.environment(), roomy.environment(),
            [&] { ASSERT_EQ(::unlink(fillers.back().constData()), 0); }, QStringLiteral("der Datenträger ist voll"));
    } else {
        runTwoWithoutRoom(
            full, roomy, full.environment(), roomy.environment(),
            [&] {
                ASSERT_EQ(::mount(nullptr, folders.back().constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
            },
            QStringLiteral("der Datenträger ist schreibgeschützt"));
    }
}

// Runs the child above for how, and passes on what failed in it.
void runChild(const char *how)
{
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildHow, QString::fromLatin1(how));
    env.insert(kChildRoot, root.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ProgramSettingsChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(200000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const std::string out = child.readAll().toStdString();
    ASSERT_TRUE(ended) << out;
    if (out.find("no disk of its own") != std::string::npos)
        GTEST_SKIP() << "no mount namespace or tmpfs here: " << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[       OK ] ProgramSettingsChild"), std::string::npos) << out;
}

TEST(ProgramSettings, OnAFullDiskAtTheStartTheUsersSettingsAndLanguageShow)
{
    // The run could not make its file beside the user's: its start stopped
    // at a box about a failed save (headless, for ever), went on with the
    // defaults, in English, once it was closed, and its save at the quit
    // said the disk was full even with room by then. So under a quota and
    // in a read-only folder.
    runChild("full");
}

TEST(ProgramSettings, InAReadOnlyFolderAtTheStartTheUsersSettingsAndLanguageShow)
{
    runChild("read-only");
}

TEST(ProgramSettings, UnderAUsedUpQuotaAtTheStartTheUsersSettingsAndLanguageShow)
{
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    const QString shim = QStringLiteral(ULMI_QUOTA_SHIM);
    ASSERT_TRUE(QFile::exists(shim)) << shim.toStdString();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const SettingsHome full(root.path() + QStringLiteral("/stays")), roomy(root.path() + QStringLiteral("/room"));
    QProcessEnvironment envs[2];
    const SettingsHome *homes[2] = {&full, &roomy};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(homes[i]->make(homes[i]->userFile()));
        const QString used = homes[i]->root + QStringLiteral("/quota-used");
        QFile marker(used);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        envs[i] = homes[i]->environment();
        envs[i].insert(QStringLiteral("LD_PRELOAD"), shim);
        envs[i].insert(QStringLiteral("ULMI_TEST_QUOTA_FOLDER"), homes[i]->config);
        envs[i].insert(QStringLiteral("ULMI_TEST_QUOTA_USED"), used);
        // A sanitizer build's program wants its runtime first of all.
        const QString asan = envs[i].value(QStringLiteral("ASAN_OPTIONS"));
        envs[i].insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    }
    runTwoWithoutRoom(
        full, roomy, envs[0], envs[1], [&] { ASSERT_TRUE(QFile::remove(roomy.root + QStringLiteral("/quota-used"))); },
        QStringLiteral("das Kontingent auf dem Datenträger ist aufgebraucht"));
}

TEST(ProgramSettings, AnEditMadeWhileItRunsIsKeptAndNothingButTheFileIsBesideIt)
{
    // The run wrote its copy of the settings over the file at its quit: a
    // value the user changed meanwhile went back and a section added was
    // gone. A file of the run's own stood beside the user's all along.
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const SettingsHome home(root.path());
    ASSERT_TRUE(home.make(home.userFile()));
    QStringList seen;
    const auto look = [&] {
        for (const QString &entry : home.configEntries()) {
            if (!seen.contains(entry))
                seen << entry;
        }
    };
    SettingsProgram program1;
    ASSERT_TRUE(program1.begin(home, home.environment(), look));
    for (int i = 0; i < 10; ++i) {
        look();
        program1.waitForFinished(50);
    }
    // The user's edit: a value changed, a section added, a key removed.
    QByteArray edited = home.userFile("\n[mine]\nthing=kept\n");
    edited.replace("value=41", "value=42");
    edited.replace("leftFrequency=0.25\n", "");
    {
        QFile f(home.ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(edited), edited.size());
    }
    for (int i = 0; i < 10; ++i) {
        look();
        program1.waitForFinished(50);
    }
    QString said;
    ASSERT_TRUE(program1.end(&said));
    look();
    EXPECT_FALSE(said.contains(QStringLiteral("gespeichert"))) << said.toStdString();

    const QSettings s(home.ini, QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("kept/value")).toInt(), 42) << "the user's edit";
    EXPECT_EQ(s.value(QStringLiteral("mine/thing")).toString().toStdString(), "kept") << "the user's section";
    EXPECT_EQ(s.value(QStringLiteral("language/language")).toString().toStdString(), "de");
    // The run's own: the window and the sound, from the run's start.
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_DOUBLE_EQ(s.value(QStringLiteral("process/leftFrequency"), -1.0).toDouble(), 0.25)
        << "the run saves its sound's settings";
    seen.sort();
    EXPECT_EQ(seen.join(' ').toStdString(), "Kestrova Kestrova/Ulmisynth.ini") << "seen during the run";
    EXPECT_EQ(home.configEntries().join(' ').toStdString(), "Kestrova Kestrova/Ulmisynth.ini") << "after it";
}

TEST(ProgramSettings, AFileNearTheBoundIsNeverSavedPastIt)
{
    // A save wrote whatever the run held, past the bound of a settings
    // file: the next start found the file too large and set it aside,
    // every setting with it.
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const SettingsHome near(root.path() + QStringLiteral("/near")), under(root.path() + QStringLiteral("/under"));
    // Within a few bytes of the bound; a quarter of it below. In English.
    const auto headOf = [](const SettingsHome &home) {
        return home.userFile("\n[mine]\nbig=").replace("language=de", "language=en");
    };
    const auto fileOf = [&](const SettingsHome &home, qint64 size) {
        const QByteArray head = headOf(home);
        return head + QByteArray(int(size - head.size() - 1), 'x') + '\n';
    };
    const QByteArray nearFile = fileOf(near, ZeSettings::MaxFileSize - 8);
    ASSERT_TRUE(near.make(nearFile));
    ASSERT_TRUE(under.make(fileOf(under, ZeSettings::MaxFileSize * 3 / 4)));
    SettingsProgram nearRun, underRun;
    ASSERT_TRUE(nearRun.begin(near, near.environment()));
    ASSERT_TRUE(underRun.begin(under, under.environment()));
    QString nearSaid, underSaid;
    ASSERT_TRUE(nearRun.end(&nearSaid));
    ASSERT_TRUE(underRun.end(&underSaid));

    EXPECT_LE(QFileInfo(near.ini).size(), ZeSettings::MaxFileSize);
    EXPECT_EQ(fileBytes(near.ini).toStdString(), nearFile.toStdString()) << "the user's file, whole";
    const QRegularExpression refusal(
        QStringLiteral("Ulmisynth: %1 could not be saved: it would be (\\d+) bytes long, more than the %2 bytes a "
                       "settings file of this program may have\\.")
            .arg(QRegularExpression::escape(near.ini))
            .arg(ZeSettings::MaxFileSize));
    const QRegularExpressionMatch told = refusal.match(nearSaid);
    ASSERT_TRUE(told.hasMatch()) << nearSaid.toStdString();
    EXPECT_GT(told.captured(1).toLongLong(), ZeSettings::MaxFileSize);
    EXPECT_EQ(near.configEntries().join(' ').toStdString(), "Kestrova Kestrova/Ulmisynth.ini");

    // Room enough: saved, within the bound, the user's big value whole.
    EXPECT_FALSE(underSaid.contains(QStringLiteral("could not be saved"))) << underSaid.toStdString();
    EXPECT_LE(QFileInfo(under.ini).size(), ZeSettings::MaxFileSize);
    const QSettings s(under.ini, QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_EQ(s.value(QStringLiteral("mine/big")).toString().size(),
              ZeSettings::MaxFileSize * 3 / 4 - headOf(under).size() - 1);
}

} // namespace
