// The real program under a file-size limit (ulimit -f), headless: it records
// into "Wave File Output" until the limit, then plays on, and SIGTERM ends it
// normally with its settings and presets saved. The wave file is read back
// by libsndfile and its header by hand. Stale locks at the start marker or
// the settings lock neither stop nor hold up a start that SIGTERM ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/support/WaveHeader.h"
#include "support/private_shm.h"
#include "support/stale_lock.h"

#ifndef ULMI_PROGRAM_PATH
#define ULMI_PROGRAM_PATH ""
#endif

namespace {

// Every start of the program initialises PortAudio, whose JACK host (and
// ALSA's jack plug-in) set up libjack's store of the user in /dev/shm. As
// the first JACK client under a file-size limit, the program left that store
// cut short, and from then on every start of PortAudio by the user waited
// about a minute in libjack's retries. Each run here gets a /dev/shm of its
// own, with the store made first as a client without limits makes it.
bool ownSharedMemory(std::string *reason)
{
    QString why;
    if (!ulmitest::usePrivateShm(&why) || !ulmitest::makeJackStore(&why)) {
        *reason = "the program would share the machine's /dev/shm: " + why.toStdString();
        return false;
    }
    return true;
}

// The program with a limit on the size of every file it writes, and no core
// file should a signal end it.
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(rlim_t fileBytes) : m_fileBytes(fileBytes) {}

protected:
    void setupChildProcess() override
    {
        struct rlimit files = {m_fileBytes, m_fileBytes};
        setrlimit(RLIMIT_FSIZE, &files);
        struct rlimit cores = {0, 0};
        setrlimit(RLIMIT_CORE, &cores);
    }

private:
    rlim_t m_fileBytes;
};

// A home of the program's own in a temporary folder: settings, runtime
// folder and the folder "Wave File Output" records into, with the process
// environment that points the program there.
struct ProgramHome
{
    QTemporaryDir home;
    QString config = home.path() + QStringLiteral("/config");
    QString runtime = home.path() + QStringLiteral("/run");
    QString wav = home.path() + QStringLiteral("/wav");
    QString ini = config + QStringLiteral("/Kestrova/Ulmisynth.ini");

    // Records into wav, in English; extra settings on top.
    bool make(const QList<QPair<QString, QVariant>> &extra = {})
    {
        if (!home.isValid())
            return false;
        for (const QString &folder : {config + QStringLiteral("/Kestrova"), runtime, wav})
            QDir().mkpath(folder);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Wave File Output"));
        s.setValue(QStringLiteral("waveOutput/folder"), wav);
        s.setValue(QStringLiteral("language/language"), QStringLiteral("en"));
        for (const auto &setting : extra)
            s.setValue(setting.first, setting.second);
        s.sync();
        return s.status() == QSettings::NoError;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

// Hostile files at the start marker or at the settings lock: a lock file of
// a dead copy, as Qt writes one, and a FIFO where Qt would take a second
// lock to clear it. The start neither hangs nor ends in silence, and
// SIGTERM ends it within a few seconds with its settings saved.
TEST(ProgramLimits, StaleLocksNeitherStopNorHoldUpAStart)
{
    std::string why;
    if (!ownSharedMemory(&why))
        GTEST_SKIP() << why;
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    for (const char *where : {"run/Ulmisynth.lock", "config/Kestrova/Ulmisynth.ini.lock"}) {
        SCOPED_TRACE(where);
        ProgramHome home;
        ASSERT_TRUE(home.make());
        const QString &wav = home.wav;
        const QString &ini = home.ini;
        const QString lock = home.home.path() + QLatin1Char('/') + QLatin1String(where);
        {
            QFile f(lock);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(staleLockText(deadPid(), QStringLiteral("Ulmisynth"), QSysInfo::machineHostName(),
                                  QSysInfo::machineUniqueId()));
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(lock + QStringLiteral(".rmlock")).constData(), 0600), 0);
        LimitedProcess process(RLIM_INFINITY);
        process.setProcessEnvironment(home.environment());
        process.start(program, QStringList());
        ASSERT_TRUE(process.waitForStarted(10000));

        // The sound runs once the start is through.
        QElapsedTimer clock;
        clock.start();
        bool recording = false;
        while (!recording && clock.elapsed() < 30000 && !process.waitForFinished(50))
            recording = !QDir(wav).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty();
        EXPECT_TRUE(recording) << "the start did not get through";
        ASSERT_EQ(process.state(), QProcess::Running)
            << "ended in silence: code " << process.exitCode() << ", "
            << QString::fromLocal8Bit(process.readAllStandardError()).toStdString();
        clock.restart();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        const bool ended = process.waitForFinished(20000);
        if (!ended)
            process.kill();
        ASSERT_TRUE(ended) << "no exit after SIGTERM";
        std::printf("%s: ended %lld ms after SIGTERM\n", where, static_cast<long long>(clock.elapsed()));
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("appwindow/size")));
    }
}

TEST(ProgramLimits, UnderAFileSizeLimitTheSettingsFileStaysWholeAndSIGTERMTellsIt)
{
    std::string why;
    if (!ownSharedMemory(&why))
        GTEST_SKIP() << why;
    // Started under a limit of 200 bytes and ended by SIGTERM, the program
    // cut its settings file at the limit in the middle of a line, [kept]
    // and [language] gone, and stderr named only the presets.
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    ProgramHome home;
    ASSERT_TRUE(home.make({{QStringLiteral("kept/value"), 41}}));
    QFile before(home.ini);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray settings = before.readAll();
    before.close();
    LimitedProcess process(200);
    process.setProcessEnvironment(home.environment());
    process.start(program, QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    // The recording's file is made once the start is through.
    QElapsedTimer clock;
    clock.start();
    bool started = false;
    while (!started && clock.elapsed() < 30000 && !process.waitForFinished(50))
        started = !QDir(home.wav).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty();
    ASSERT_TRUE(started) << QString::fromLocal8Bit(process.readAllStandardError()).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(30000)) << "no exit after SIGTERM";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QFile after(home.ini);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll().toStdString(), settings.toStdString()) << "the old file, whole";
    EXPECT_TRUE(err.contains(QStringLiteral("Ulmisynth: ") + home.ini
                             + QStringLiteral(" could not be saved: the file-size limit of this session (ulimit -f) "
                                              "was reached.")))
        << err.toStdString();
}

TEST(ProgramLimits, AFileSizeLimitEndsTheRecordingNotTheProgram)
{
    std::string why;
    if (!ownSharedMemory(&why))
        GTEST_SKIP() << why;
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    ProgramHome programHome;
    ASSERT_TRUE(programHome.make({{QStringLiteral("waveOutput/format"), QStringLiteral("float")},
                                  {QStringLiteral("waveOutput/maxSeconds"), 60}}));
    const QTemporaryDir &home = programHome.home;
    const QString &wav = programHome.wav;
    const QString &ini = programHome.ini;
    const QProcessEnvironment env = programHome.environment();

    // About 2.7 s of float stereo at 48 kHz; larger than anything else the
    // program writes (a tone's cache is a quarter of it).
    const qint64 limit = 1024 * 1024 + 5;
    LimitedProcess process(static_cast<rlim_t>(limit));
    process.setProcessEnvironment(env);
    process.start(program, QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));

    // The file grows to the limit and no further.
    const auto wavFiles = [&] { return QDir(wav).entryInfoList({QStringLiteral("*.wav")}, QDir::Files); };
    QElapsedTimer clock;
    clock.start();
    qint64 size = 0;
    bool ended = false;
    while (clock.elapsed() < 60000 && !(ended = process.waitForFinished(50))) {
        const QFileInfoList files = wavFiles();
        size = files.isEmpty() ? 0 : files.first().size();
        if (size > limit - 8)
            break;
    }
    // Had the limit ended the program, it would be over by now.
    ended = ended || process.waitForFinished(1000);
    ASSERT_FALSE(ended) << "the program ended: " << (process.exitStatus() == QProcess::CrashExit ? "signal " : "code ")
                        << process.exitCode() << "; the file has " << size << " bytes";
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(30000)) << "no exit after SIGTERM";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("stopped: the file-size limit of this session (ulimit -f) was reached.")))
        << err.toStdString();

    // One file, as long as the limit lets whole frames be, its header true.
    const QFileInfoList files = wavFiles();
    ASSERT_EQ(files.size(), 1);
    const ulmitest::WaveHeader h = ulmitest::readWaveHeader(files.first().filePath());
    const qint64 frames = (limit - 58) / 8;
    ASSERT_EQ(h.fileBytes, 58 + frames * 8);
    EXPECT_EQ(h.riffBytes, h.fileBytes - 8) << "RIFF size";
    EXPECT_EQ(h.factFrames, frames) << "fact frames";
    EXPECT_EQ(h.dataAt, 58);
    EXPECT_EQ(h.dataBytes, frames * 8) << "data size";
    SF_INFO info{};
    SNDFILE *f = sf_open(QFile::encodeName(files.first().filePath()).constData(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.channels, 2);
    sf_close(f);

    // What the exit saves is there.
    QSettings s(ini, QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_TRUE(s.contains(QStringLiteral("process/leftFrequency")));
    EXPECT_TRUE(QFileInfo(home.path() + QStringLiteral("/Documents/UlmiSynth/UlmiSynthPresets.xml")).isFile());
}

// What is in /dev/shm, folders included, with the sizes of the files.
QStringList sharedMemoryListing()
{
    QStringList list;
    QDirIterator it(QStringLiteral("/dev/shm"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        list << QStringLiteral("%1 %2").arg(it.filePath()).arg(it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    list.sort();
    return list;
}

// The runs above, each in a test process of its own started from here,
// leave the /dev/shm they were started in as it was: this test's own, empty
// at first. The limited run goes first, as the first JACK client of a
// fresh boot: it used to leave libjack's store here with a region of
// 0 bytes.
TEST(ProgramLimits, TheRunsLeaveTheSharedMemoryTheyStartInAsItWas)
{
    QString why;
    if (!ulmitest::usePrivateShm(&why))
        GTEST_SKIP() << "no /dev/shm of the test's own to watch: " << why.toStdString();
    const QStringList before = sharedMemoryListing();
    QString output;
    for (const char *filter : {"ProgramLimits.UnderAFileSizeLimit*",
                               "ProgramLimits.StaleLocks*:ProgramLimits.AFileSizeLimitEndsTheRecordingNotTheProgram"}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
        ASSERT_TRUE(run.waitForStarted(10000));
        if (!run.waitForFinished(120000)) {
            run.kill();
            run.waitForFinished(5000);
        }
        output += QString::fromLocal8Bit(run.readAll()).right(3000);
    }
    EXPECT_EQ(sharedMemoryListing().join('\n').toStdString(), before.join('\n').toStdString())
        << "what the runs printed:\n"
        << output.toStdString();
}

} // namespace
