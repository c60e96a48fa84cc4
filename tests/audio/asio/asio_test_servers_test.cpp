// The tests' own JACK and PipeWire servers, and the /dev/shm of the test's
// own under them: each starts, records what a client plays at its level and
// in its channels, stops, is killed and comes back, and puts the test's
// environment back at its end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "audio/support/JackServer.h"
#include "audio/support/PipeWireServer.h"
#include "audio/support/RecordedSignal.h"
#include "audio/support/ServerProcesses.h"
#include "core/platform/ZeClock.h"
#include "support/private_shm.h"
#include "support/test_env.h"

namespace {

// Two sines told apart by level and frequency: left stays left. 2 ms at
// 48 kHz hold whole periods of both.
constexpr double kLeft = 0.5, kLeftHz = 1000.0;
constexpr double kRight = 0.25, kRightHz = 1500.0;

// The environment variable's value, or "(unset)".
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? std::string(v) : std::string("(unset)");
}

// Half a second of sound (the last of it), both sides at their sine's level.
void expectSines(const TestSoundServer &server, double toleranceDb)
{
    const size_t count = static_cast<size_t>(server.rate() / 2);
    const size_t window = static_cast<size_t>(server.rate() / 500);
    const double threshold = kLeft / std::sqrt(2.0) / 2.0;
    const std::vector<float> recorded = ulmitest::recordSound(server, count, window, threshold, 10000);
    std::vector<size_t> windows = ulmitest::soundingWindows(recorded, server.channels(), window, threshold);
    ASSERT_GE(windows.size() * window, count) << "frames of sound: " << windows.size() * window << " of "
                                              << recorded.size() / static_cast<size_t>(server.channels());
    windows.erase(windows.begin(), windows.end() - static_cast<std::ptrdiff_t>(count / window));
    const double amplitude[2] = {kLeft, kRight};
    for (int c = 0; c < 2; ++c) {
        const double rms = ulmitest::medianRms(recorded, server.channels(), windows, window, c);
        EXPECT_NEAR(ulmitest::sineLevelDb(rms, amplitude[c]), 0.0, toleranceDb) << "channel " << c;
    }
}

bool allZero(const std::vector<float> &samples)
{
    for (float v : samples)
        if (v != 0.0f)
            return false;
    return true;
}

// The names in a folder, read through a descriptor.
std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    const int fd = dup(folder);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d)
        return names;
    rewinddir(d);
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

TEST(PrivateShm, TheThreadAndItsChildrenShareOneAndWhatWasThereBeforeStaysAsItWas)
{
    // On a thread of its own: the test program may have one already.
    std::string skip;
    std::string failure;
    std::thread([&] {
        const int before = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (before < 0) {
            skip = "no /dev/shm here";
            return;
        }
        struct stat old{};
        fstat(before, &old);
        const std::vector<std::string> oldNames = namesIn(before);
        QString why;
        if (!ulmitest::usePrivateShm(&why)) {
            close(before);
            skip = "no /dev/shm of the test's own: " + why.toStdString();
            return;
        }
        struct stat now{};
        stat("/dev/shm", &now);
        if (now.st_dev == old.st_dev)
            failure += "the same file system as before; ";
        if (!QDir(QStringLiteral("/dev/shm")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            failure += "not empty at first; ";
        if (!ulmitest::usePrivateShm() || !ulmitest::hasPrivateShm())
            failure += "a second call on the thread fails; ";
        // A child writes into it; the thread sees that, the old one does not.
        const QString log = ulmitest::tempRoot() + QStringLiteral("/shm-probe.log");
        pid_t child = ulmitest::startChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                            QStringLiteral("echo probe > /dev/shm/ulmitest-probe")},
                                           log, false);
        const int64_t until = milliseconds() + 10000;
        while (!ulmitest::childEnded(child) && milliseconds() < until)
            sleepMs(10);
        ulmitest::endChild(child, 1000);
        if (!QFileInfo::exists(QStringLiteral("/dev/shm/ulmitest-probe")))
            failure += "the child's file is not in the thread's /dev/shm; ";
        if (namesIn(before) != oldNames)
            failure += "what was there before changed; ";
        close(before);
    }).join();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(failure, "");
}

TEST(JackServerFixture, StartsRecordsStopsIsKilledAndComesBackUnderItsName)
{
    const std::string serverBefore = env("JACK_DEFAULT_SERVER");
    const std::string startBefore = env("JACK_NO_START_SERVER");
    {
        JackServer server(QStringLiteral("^ulmitest_player$"));
        if (!server.start())
            GTEST_SKIP() << "no JACK server for this test: " << server.skipReason().toStdString();
        ASSERT_TRUE(server.running());
        EXPECT_EQ(env("JACK_DEFAULT_SERVER"), server.name().toStdString());
        EXPECT_EQ(env("JACK_NO_START_SERVER"), "1");
        // libjack's store of the user is the test's own.
        EXPECT_TRUE(ulmitest::hasPrivateShm());
        EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/shm/jack_db-%1").arg(getuid())).isDir());

        const QStringList clients = server.clients();
        EXPECT_EQ(clients.join(' ').toStdString(), "system ulmitest_recorder");
        QStringList names;
        for (const JackServer::Port &p : server.ports())
            names << p.name;
        EXPECT_EQ(names.join(' ').toStdString(),
                  "system:playback_1 system:playback_2 ulmitest_recorder:in_1 ulmitest_recorder:in_2");

        // Nothing plays: the recording is silent, at the server's rate.
        ASSERT_TRUE(server.startRecording());
        const size_t tenth = static_cast<size_t>(server.rate() / 10);
        ASSERT_TRUE(ulmitest::recordAtLeast(server, tenth, 5000)) << server.serverLog().toStdString();
        EXPECT_TRUE(allZero(server.recorded()));

        // A client that matches is recorded as it appears, port by port.
        ASSERT_TRUE(server.startPlayer(QStringLiteral("ulmitest_player"), {{kLeft, kLeftHz}, {kRight, kRightHz}}))
            << server.serverLog().toStdString();
        expectSines(server, 0.01);
        std::vector<JackServer::Port> ports = server.ports();
        QStringList connected;
        for (const JackServer::Port &p : ports)
            if (p.name.startsWith(QLatin1String("ulmitest_player:")))
                connected << p.name + QStringLiteral(" > ") + p.connections.join(' ');
        EXPECT_EQ(connected.join(QStringLiteral(", ")).toStdString(),
                  "ulmitest_player:out_1 > ulmitest_recorder:in_1, ulmitest_player:out_2 > ulmitest_recorder:in_2");

        // Stopped: nothing answers, and the recording stands still.
        server.stop();
        EXPECT_FALSE(server.running());
        bool ok = true;
        server.jackLsp({}, &ok);
        EXPECT_FALSE(ok);
        const size_t stopped = server.recorded().size();
        sleepMs(300);
        EXPECT_EQ(server.recorded().size(), stopped);

        // Back under the same name, without the player (it went with the
        // server); the recording goes on.
        ASSERT_TRUE(server.start()) << server.skipReason().toStdString();
        EXPECT_EQ(env("JACK_DEFAULT_SERVER"), server.name().toStdString());
        EXPECT_EQ(server.clients().join(' ').toStdString(), "system ulmitest_recorder");
        ASSERT_TRUE(ulmitest::recordAtLeast(server, stopped / 2 + tenth, 5000));
        ASSERT_TRUE(server.startPlayer(QStringLiteral("ulmitest_player"), {{kLeft, kLeftHz}, {kRight, kRightHz}}))
            << server.serverLog().toStdString();
        expectSines(server, 0.01);

        // Killed, it leaves its files behind, and still comes back.
        server.kill();
        EXPECT_FALSE(server.running());
        server.jackLsp({}, &ok);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(server.start()) << server.skipReason().toStdString();
        server.jackLsp({}, &ok);
        EXPECT_TRUE(ok);
        const std::vector<float> all = server.stopRecording();
        EXPECT_EQ(all.size() % 2, 0u);
        EXPECT_TRUE(server.recorded().empty());
    }
    EXPECT_EQ(env("JACK_DEFAULT_SERVER"), serverBefore);
    EXPECT_EQ(env("JACK_NO_START_SERVER"), startBefore);
}

TEST(PipeWireServerFixture, StartsRecordsStopsIsKilledAndComesBackOnItsFolder)
{
    const std::string pulseBefore = env("PULSE_SERVER");
    const std::string runtimeBefore = env("PIPEWIRE_RUNTIME_DIR");
    const std::string alsaBefore = env("ALSA_CONFIG_PATH");
    {
        // The route concerns ALSA's clients alone; this one needs no plug-in
        // of the tests' own.
        PipeWireServer server(PipeWireServer::Route::PulsePlugin);
        if (!server.start())
            GTEST_SKIP() << "no PipeWire server for this test: " << server.skipReason().toStdString();
        ASSERT_TRUE(server.running());
        EXPECT_EQ(env("PULSE_SERVER"), server.pulseAddress().toStdString());
        EXPECT_EQ(env("PIPEWIRE_RUNTIME_DIR"), server.runtimeFolder().toStdString());
        EXPECT_NE(env("ALSA_CONFIG_PATH"), alsaBefore);
        bool ok = false;
        const QString info = server.pactl({QStringLiteral("info")}, &ok);
        ASSERT_TRUE(ok) << server.serverLog().toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("on PipeWire"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Default Sink: ulmitest_sink"))) << info.toStdString();
        const QString sinks = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        EXPECT_TRUE(sinks.contains(QStringLiteral("ulmitest_sink\tPipeWire\tfloat32le 2ch 48000Hz")))
            << sinks.toStdString();
        EXPECT_TRUE(server.streams().empty());

        ASSERT_TRUE(server.startRecording());
        const size_t tenth = static_cast<size_t>(server.rate() / 10);
        ASSERT_TRUE(ulmitest::recordAtLeast(server, tenth, 5000)) << server.serverLog().toStdString();
        EXPECT_TRUE(allZero(server.recorded()));

        // Eight seconds of the two sines, played as a client would, with
        // room for a busy machine.
        const int rate = server.rate();
        std::vector<float> sines(static_cast<size_t>(8 * rate) * 2);
        for (size_t i = 0; i < sines.size() / 2; ++i) {
            const double t = static_cast<double>(i) / rate;
            sines[2 * i] = static_cast<float>(kLeft * std::sin(2.0 * M_PI * kLeftHz * t));
            sines[2 * i + 1] = static_cast<float>(kRight * std::sin(2.0 * M_PI * kRightHz * t));
        }
        const QString raw = ulmitest::tempRoot() + QStringLiteral("/sines.raw");
        ASSERT_TRUE(ulmitest::writeTextFile(
            raw, QByteArray(reinterpret_cast<const char *>(sines.data()), static_cast<int>(sines.size() * 4))));
        pid_t player = ulmitest::startChild({ulmitest::findProgram(QStringLiteral("paplay")), QStringLiteral("--raw"),
                                             QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(rate),
                                             QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=300"), raw},
                                            ulmitest::tempRoot() + QStringLiteral("/paplay.log"), false);
        ASSERT_GT(player, 0);
        expectSines(server, 0.1);
        const std::vector<ulmitest::PulseStream> streams = server.streams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams.front().channels, 2) << streams.front().format.toStdString();
        ulmitest::endChild(player, 2000);

        // Stopped (TERM): nothing answers; started again, it does.
        server.stop();
        EXPECT_FALSE(server.running());
        server.pactl({QStringLiteral("info")}, &ok);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(server.restart()) << server.skipReason().toStdString();
        EXPECT_TRUE(server.pactl({QStringLiteral("info")}, &ok).contains(QStringLiteral("Default Sink: ulmitest_sink")));

        // Killed whole, and back on the same runtime folder; the recording
        // goes on.
        const size_t before = server.recorded().size();
        server.kill();
        EXPECT_FALSE(server.running());
        server.pactl({QStringLiteral("info")}, &ok);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(server.start()) << server.skipReason().toStdString();
        EXPECT_TRUE(server.pactl({QStringLiteral("info")}, &ok).contains(QStringLiteral("Default Sink: ulmitest_sink")));
        ASSERT_TRUE(ulmitest::recordAtLeast(server, before / 2 + tenth, 5000));
        const std::vector<float> all = server.stopRecording();
        EXPECT_EQ(all.size() % 2, 0u);
    }
    EXPECT_EQ(env("PULSE_SERVER"), pulseBefore);
    EXPECT_EQ(env("PIPEWIRE_RUNTIME_DIR"), runtimeBefore);
    EXPECT_EQ(env("ALSA_CONFIG_PATH"), alsaBefore);
}

// Runs one child test of this program with `variable` set, and answers the
// folder it printed (its exit code in *exitCode); empty, with the failure
// added, where it did not run to its end or printed none.
QString folderOfChild(const char *variable, const char *test, int *exitCode = nullptr)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    if (!child.waitForStarted(10000) || !child.waitForFinished(30000)) {
        ADD_FAILURE() << test << " did not run to its end";
        return QString();
    }
    if (exitCode)
        *exitCode = child.exitCode();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const int at = out.indexOf(QStringLiteral("folder: "));
    if (at < 0) {
        ADD_FAILURE() << test << " printed no folder: " << out.toStdString();
        return QString();
    }
    return out.mid(at + 8).section('\n', 0, 0).trimmed();
}

// Run only as the child of the test below: a test program that ends by
// exit(), as a scenario of a child or a death test does, past the folder's
// removal at the end of main.
TEST(TestProgramFolderChild, EndsByExit)
{
    if (!qEnvironmentVariableIsSet("ULMITEST_EXIT_CHILD"))
        GTEST_SKIP() << "the child of TestProgramFolder.AChildProgramThatEndsByExitLeavesNothingOutsideItsParents";
    std::printf("folder: %s\n", ulmitest::tempRoot().toLocal8Bit().constData());
    std::fflush(stdout);
    std::exit(0);
}

TEST(TestProgramFolder, AChildProgramThatEndsByExitLeavesNothingOutsideItsParents)
{
    // Such children left their folders in /tmp, one per run.
    const QString folder = folderOfChild("ULMITEST_EXIT_CHILD", "TestProgramFolderChild.EndsByExit");
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(ulmitest::tempRoot() + QLatin1Char('/'))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "left behind, inside this test's folder: " << folder.toStdString();
}

// Run only as the child of the test below: a test that leaves a process
// behind which writes into the folder after the program has ended, as a
// sound library in an output helper that is still starting does.
TEST(TestProgramFolderChild, LeavesAProcessBehind)
{
    if (!qEnvironmentVariableIsSet("ULMITEST_ORPHAN_CHILD"))
        GTEST_SKIP() << "the child of TestProgramFolder.AProcessATestLeftBehindDoesNotOutliveTheProgram";
    const QByteArray folder = ulmitest::tempRoot().toLocal8Bit();
    const QByteArray line = "(sleep 0.5; mkdir -p '" + folder + "/runtime/pulse') >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(("sh -c \"" + line + "\"").constData()), 0);
    std::printf("folder: %s\n", folder.constData());
    std::fflush(stdout);
}

TEST(TestProgramFolder, AProcessATestLeftBehindDoesNotOutliveTheProgram)
{
    int exitCode = -1;
    const QString folder = folderOfChild("ULMITEST_ORPHAN_CHILD", "TestProgramFolderChild.LeavesAProcessBehind", &exitCode);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(folder.startsWith(ulmitest::tempRoot() + QLatin1Char('/'))) << folder.toStdString();
    // Past the moment the process left behind would have written.
    sleepMs(1500);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "made again after the program ended: " << folder.toStdString();
}

} // namespace
