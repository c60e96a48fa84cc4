// The real program as a user runs it, on an X server (ctest starts this
// under xvfb-run): settings naming "Wave File Output" in a temporary home,
// a click on Start in the Generate page, three seconds of sound, SIGTERM.
// Then the exit code, the settings, the presets document and the wave file
// are checked, and a second start while the first runs ends at once. A
// second fresh home presses START on the Player page and hears the music
// folder's first file. A third loses its X server while it runs and still
// keeps the settings of that run. Then, through a PulseAudio, a JACK and a
// PipeWire server of the test's own, one server for each kind's runs: the
// window shows at once, the Player's tone reaches the server at its level,
// and the process ends within a second of its window closing, with the
// settings of the run, while the server plays, is stopped, killed or hung.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "app/support/EngineRig.h"
#include "audio/files/filetest_support.h"
#include "audio/support/JackServer.h"
#include "audio/support/PipeWireServer.h"
#include "audio/support/PulseServer.h"
#include "audio/support/RecordedSignal.h"
#include "support/slow_build.h"

#ifndef ULMI_PROGRAM_PATH
#define ULMI_PROGRAM_PATH ""
#endif

namespace {

// A clock of the test's own for the figures it measures, in ms.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs a command to its end (bounded) and answers its output.
QString run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        if (exitCode)
            *exitCode = -1000;
        return QString();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The real program in a home of its own: settings naming the wave-file
// driver, the X display of the test, a window found by its title.
struct ProgramRun
{
    QTemporaryDir home;
    QString iniPath, wav;
    QProcessEnvironment env;
    QString xdotool;
    QProcess process;
    QString window;
    // What the program writes on stderr is kept (readAllStandardError)
    // instead of passed on.
    bool keepErrors = false;
    // When the process ended (steadyMs), 0 while it runs: a thread of its
    // own waits for the end without reaping it, which QProcess does, so the
    // figure does not depend on when the test looks.
    std::atomic<int64_t> endedAt{0};
    std::thread endWatch;

    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        if (endWatch.joinable())
            endWatch.join();
    }

    // Fresh settings that name the wave-file driver; false when unusable.
    bool prepare()
    {
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (!home.isValid() || xdotool.isEmpty())
            return false;
        const QString config = home.path() + QStringLiteral("/config");
        const QString runtime = home.path() + QStringLiteral("/run");
        wav = home.path() + QStringLiteral("/wav");
        QDir().mkpath(config + QStringLiteral("/Kestrova"));
        QDir().mkpath(runtime);
        QDir().mkpath(wav);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        iniPath = config + QStringLiteral("/Kestrova/Ulmisynth.ini");
        {
            QSettings s(iniPath, QSettings::IniFormat);
            s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Wave File Output"));
            s.setValue(QStringLiteral("waveOutput/folder"), wav);
            s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
            s.setValue(QStringLiteral("waveOutput/maxSeconds"), 60);
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("ULMI_E2E"));
        // A system that is not German.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_NUMERIC"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // X's keyboard library hands strndup a length-bounded name that is not
        // NUL-terminated, which AddressSanitizer's strict string checks take for
        // an overflow. Our code keeps the strict checks in every other test.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
        return true;
    }

    // Starts the program and waits for its window to be mapped (Qt's
    // hidden leader window is not).
    bool start(const QString &program)
    {
        if (!launch(program))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (window.isEmpty() && clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^Ulmisynth$")},
                         env)
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                         .value(0);
            if (window.isEmpty())
                QThread::msleep(200);
        }
        return !window.isEmpty();
    }

    // Starts the program without waiting for its window.
    bool launch(const QString &program)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(keepErrors ? QProcess::ForwardedOutputChannel
                                                 : QProcess::ForwardedErrorChannel);
        process.setReadChannel(QProcess::StandardError);
        process.start(program, QStringList());
        if (!process.waitForStarted(10000))
            return false;
        const pid_t pid = pid_t(process.processId());
        endWatch = std::thread([this, pid] {
            siginfo_t info{};
            // ECHILD: QProcess has reaped it already, so it has ended.
            while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            endedAt.store(steadyMs());
        });
        return true;
    }

    // A left click at x, y from the window's corner.
    bool click(int x, int y)
    {
        int rc = 0;
        run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                      QString::number(y), QStringLiteral("click"), QStringLiteral("1")},
            env, &rc);
        return rc == 0;
    }

    // What the window shows in `area` (from its corner), as X has it; the
    // area is cut to the window's own. A null image when X cannot give it.
    QImage pixels(QRect &area) const
    {
        QImage image;
        xcb_connection_t *x = xcb_connect(nullptr, nullptr);
        xcb_get_geometry_reply_t *geometry =
            xcb_connection_has_error(x)
                ? nullptr
                : xcb_get_geometry_reply(x, xcb_get_geometry(x, xcb_window_t(window.toUInt())), nullptr);
        if (geometry) {
            area &= QRect(0, 0, geometry->width, geometry->height);
            std::free(geometry);
        }
        if (geometry && !area.isEmpty()) {
            const xcb_get_image_cookie_t cookie =
                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.toUInt()), int16_t(area.x()),
                              int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u);
            if (xcb_get_image_reply_t *reply = xcb_get_image_reply(x, cookie, nullptr)) {
                // 32 bits a pixel on the test's 24-bit screen.
                const int bytes = xcb_get_image_data_length(reply);
                if (bytes == area.width() * area.height() * 4)
                    image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                                   QImage::Format_RGB32)
                                .copy();
                std::free(reply);
            }
        }
        xcb_disconnect(x);
        return image;
    }

    // Waits until the window shows the off frame of an on/off button's
    // picture (the upper half) under the point x, y: every opaque pixel of
    // it exactly, so the page holding it is the one shown and the button is
    // drawn in full, not at the half strength of a disabled one.
    bool waitForButton(const QString &pictureFile, int x, int y)
    {
        const QImage strip = QImage(pictureFile).convertToFormat(QImage::Format_ARGB32);
        if (strip.isNull())
            return false;
        const QImage off = strip.copy(0, 0, strip.width(), strip.height() / 2);
        auto shownAt = [&off](const QImage &seen, int dx, int dy) {
            for (int j = 0; j < off.height(); ++j)
                for (int i = 0; i < off.width(); ++i) {
                    const QRgb want = off.pixel(i, j);
                    if (qAlpha(want) == 255 && (seen.pixel(dx + i, dy + j) & 0xffffff) != (want & 0xffffff))
                        return false;
                }
            return true;
        };
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            // Every place where the frame covers the point.
            QRect area(x - off.width() + 1, y - off.height() + 1, 2 * off.width() - 1, 2 * off.height() - 1);
            const QImage seen = pixels(area);
            for (int dy = 0; dy + off.height() <= seen.height(); ++dy)
                for (int dx = 0; dx + off.width() <= seen.width(); ++dx)
                    if (shownAt(seen, dx, dy))
                        return true;
            QThread::msleep(100);
        }
        return false;
    }

    // The window's size as X has it, empty when unknown.
    QSize windowSize()
    {
        const QString shell = run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, env);
        QSize size;
        for (const QString &line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH=")))
                size.setWidth(line.mid(6).toInt());
            if (line.startsWith(QLatin1String("HEIGHT=")))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }
    int windowHeight() { return windowSize().height(); }

    // Resizes the window as a user drags its corner, and waits (bounded)
    // until X has it so; false when it does not come.
    bool resize(const QSize &size)
    {
        run(xdotool, {QStringLiteral("windowsize"), window, QString::number(size.width()), QString::number(size.height())},
            env);
        QElapsedTimer clock;
        clock.start();
        while (windowSize() != size) {
            if (clock.elapsed() > 10000 || process.state() != QProcess::Running)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // Waits until the wave file has grown by about `seconds` of sound from
    // now (float stereo at 48 kHz; a lower rate only waits longer), within
    // a bound generous enough for a loaded machine.
    bool waitForRecorded(double seconds)
    {
        auto size = [this] {
            const QFileInfoList files = QDir(wav).entryInfoList({QStringLiteral("*.wav")}, QDir::Files);
            return files.isEmpty() ? qint64(0) : files.first().size();
        };
        const qint64 target = size() + qint64(seconds * 48000.0 * 2 * 4);
        QElapsedTimer clock;
        clock.start();
        while (size() < target) {
            if (clock.elapsed() > 60000 || process.state() != QProcess::Running)
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    // SIGTERM, and a clean exit within the bound.
    void terminate()
    {
        ASSERT_EQ(::kill(process.processId(), SIGTERM), 0);
        ASSERT_TRUE(process.waitForFinished(30000)) << "no exit after SIGTERM";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
};

bool endToEndRuns()
{
    return qEnvironmentVariable("ULMI_E2E") == QLatin1String("1") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

TEST(ProgramEndToEnd, PlaysGeneratorIntoWaveFileAndClosesOnSigterm)
{
    if (!endToEndRuns())
        GTEST_SKIP() << "runs under xvfb-run only (ctest's program_end_to_end)";
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    ProgramRun first;
    ASSERT_TRUE(first.prepare()) << "xdotool is needed to click in the window";
    const QString &wav = first.wav;
    const QString &iniPath = first.iniPath;
    const QProcessEnvironment &env = first.env;
    ASSERT_TRUE(first.start(program)) << "the main window did not appear";
    // Start in the Generate page: 100, 100 from the window's corner.
    const QString startPicture = QFileInfo(program).absolutePath() + QStringLiteral("/pictures/metalStart.png");
    ASSERT_TRUE(first.waitForButton(startPicture, 100, 100)) << "START is not shown at 100, 100";
    ASSERT_TRUE(first.click(100, 100));
    ASSERT_TRUE(first.waitForRecorded(3.0));

    // A second start finds the first and ends at once, without a second file.
    int second = 1;
    run(program, {}, env, &second);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(QDir(wav).entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 1);

    ASSERT_NO_FATAL_FAILURE(first.terminate());

    QSettings s(iniPath, QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/pos")));
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/state")));
    EXPECT_EQ(s.value(QStringLiteral("language/language")).toString(), QStringLiteral("en"));
    s.beginGroup(QStringLiteral("process"));
    EXPECT_FALSE(s.childKeys().isEmpty());
    // Generate ties the band to the left ear's tinnitus frequency.
    const double x = s.value(QStringLiteral("leftFrequency"), -1.0).toDouble();
    s.endGroup();
    ASSERT_GE(x, 0.0);
    const double earHz = 600.0 * std::pow(12500.0 / 600.0, x);
    const QString presets = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(QFile::exists(first.home.path() + QStringLiteral("/Documents/UlmiSynth/UlmiSynthPresets.xml")))
        << presets.toStdString();

    WaveData data;
    std::string error;
    ASSERT_TRUE(readOnlyWave(wav, data, error)) << error;
    ASSERT_EQ(data.channels, 2);
    ASSERT_GT(data.rate, 0);
    ASSERT_GT(data.channel[0].size(), size_t(data.rate) * 2);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> &x = data.channel[c];
        double peak = 0.0;
        for (float v : x) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, double(std::fabs(v)));
        }
        EXPECT_LE(peak, 1.0);
        // The last two seconds: the band is playing by then.
        const std::vector<float> tail(x.end() - data.rate * 2, x.end());
        const size_t n = 4096;
        const std::vector<double> power = powerSpectrum(tail, n);
        double inside = 0.0, total = 0.0, logSum = 0.0, near = 0.0;
        for (size_t k = 1; k < power.size(); ++k) {
            const double hz = double(k) * data.rate / n;
            total += power[k];
            if (hz >= 600.0 && hz <= 12500.0) {
                inside += power[k];
                logSum += power[k] * std::log(hz);
            }
            if (hz >= earHz / std::sqrt(2.0) && hz <= earHz * std::sqrt(2.0))
                near += power[k];
        }
        EXPECT_GT(total, 1e-6) << "channel " << c << " is silent";
        // The ears' curves span 600 .. 12500 Hz: what is heard lies there.
        EXPECT_GT(inside / total, 0.9) << "channel " << c;
        // A band, not a broad noise: white noise would put about a quarter
        // of its power within half an octave of 4.5 kHz.
        EXPECT_GT(total > 0 ? near / total : 0.0, 0.8) << "channel " << c << " ear " << earHz;
        // Its power centre sits near the ear's frequency (within an octave).
        if (inside > 0.0) {
            const double centre = std::exp(logSum / inside);
            EXPECT_GT(centre, earHz / 2) << "channel " << c << " centre " << centre << " ear " << earHz;
            EXPECT_LT(centre, earHz * 2) << "channel " << c << " centre " << centre << " ear " << earHz;
        }
    }
}

// Power per semitone band from 600 Hz (where the ears' curves begin) to
// 3.5 kHz (below the notch the Player page's fresh left ear has around
// 4.5 kHz), in dB, of a mono span.
std::vector<double> semitoneBands(const std::vector<float> &x, int rate)
{
    const size_t n = 8192;
    const std::vector<double> power = powerSpectrum(x, n);
    std::vector<double> bands;
    for (double low = 600.0; low * std::pow(2.0, 1.0 / 12.0) <= 3500.0; low *= std::pow(2.0, 1.0 / 12.0)) {
        const double high = low * std::pow(2.0, 1.0 / 12.0);
        double sum = 1e-20;
        for (size_t k = 1; k < power.size(); ++k) {
            const double hz = double(k) * rate / double(n);
            if (hz >= low && hz < high)
                sum += power[k];
        }
        bands.push_back(10.0 * std::log10(sum));
    }
    return bands;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rmsDb(const std::vector<float> &x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * double(v);
    return x.empty() ? -400.0 : 10.0 * std::log10(sum / double(x.size()) + 1e-40);
}

// The span of a file's first channel from its first sound on, at most
// `seconds` long.
std::vector<float> fromFirstSound(const WaveData &data, double seconds, float threshold)
{
    const std::vector<float> &x = data.channel[0];
    const size_t start = firstSound(x, threshold);
    const size_t end = std::min(x.size(), start + size_t(seconds * data.rate));
    return start < end ? std::vector<float>(x.begin() + long(start), x.begin() + long(end)) : std::vector<float>();
}

TEST(ProgramEndToEnd, StartOnThePlayerPageOfAFreshHomePlaysTheFirstFile)
{
    if (!endToEndRuns())
        GTEST_SKIP() << "runs under xvfb-run only (ctest's program_end_to_end)";
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    // The music folder beside the program, in the order its list shows.
    const QDir music(QFileInfo(program).absolutePath() + QStringLiteral("/sound/music"));
    const QStringList files = music.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    ASSERT_GE(files.size(), 2) << music.path().toStdString();

    ProgramRun player;
    ASSERT_TRUE(player.prepare()) << "xdotool is needed to click in the window";
    ASSERT_TRUE(player.start(program)) << "the main window did not appear";
    // The window is drawn (the Generate page's START shows), then the Player
    // tab, then START under the file list once that page shows it: the
    // player's panel sits at the bottom of the page, 34 pixels above the
    // window's edge.
    const QString startPicture = QFileInfo(program).absolutePath() + QStringLiteral("/pictures/metalStart.png");
    ASSERT_TRUE(player.waitForButton(startPicture, 100, 100)) << "the Generate page is not shown";
    ASSERT_TRUE(player.click(104, 32));
    const int height = player.windowHeight();
    ASSERT_GT(height, 200);
    ASSERT_TRUE(player.waitForButton(startPicture, 57, height - 34)) << "the Player page's START is not shown";
    ASSERT_TRUE(player.click(57, height - 34));
    ASSERT_TRUE(player.waitForRecorded(4.0));
    ASSERT_NO_FATAL_FAILURE(player.terminate());

    WaveData out;
    std::string error;
    ASSERT_TRUE(readOnlyWave(player.wav, out, error)) << error;
    ASSERT_EQ(out.channels, 2);
    WaveData firstFile, secondFile;
    ASSERT_TRUE(readWave(music.filePath(files.at(0)), firstFile, error)) << error;
    ASSERT_TRUE(readWave(music.filePath(files.at(1)), secondFile, error)) << error;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        WaveData ear;
        ear.rate = out.rate;
        ear.channels = 1;
        ear.channel = {out.channel[size_t(c)]};
        for (float v : ear.channel[0]) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), 1.0f);
        }
        // The same length of each file from its first sound on.
        const std::vector<float> heard = fromFirstSound(ear, 3.0, 1e-4f);
        ASSERT_GE(heard.size(), size_t(out.rate) * 2) << "START played nothing, or too late";
        const double seconds = double(heard.size()) / out.rate;
        const std::vector<float> first = fromFirstSound(firstFile, seconds, 1e-4f);
        const std::vector<float> second = fromFirstSound(secondFile, seconds, 1e-4f);
        // The music at its own level (the curves pass nearly all of it, the
        // output volume is at 0 dB), never louder.
        EXPECT_GT(rmsDb(heard), rmsDb(first) - 6.0) << "first file at " << rmsDb(first) << " dB";
        EXPECT_LT(rmsDb(heard), rmsDb(first) + 1.0) << "first file at " << rmsDb(first) << " dB";
        // Its notes are the first file's: the semitone bands of what was
        // heard follow the first file's opening closely, the second's not.
        const std::vector<double> bands = semitoneBands(heard, out.rate);
        const double toFirst = correlation(bands, semitoneBands(first, firstFile.rate));
        const double toSecond = correlation(bands, semitoneBands(second, secondFile.rate));
        EXPECT_GT(toFirst, 0.9) << "second file " << toSecond;
        EXPECT_GT(toFirst - toSecond, 0.3) << "first " << toFirst << ", second " << toSecond;
    }
}

// An X server of the test's own, on a display it chose; it ends when
// asked to or when this goes.
struct OwnDisplay
{
    QProcess server;
    QString name;

    ~OwnDisplay() { end(); }
    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains('\n') && clock.elapsed() < 20000 && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
        }
        if (!out.contains('\n'))
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return true;
    }
    void end()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
};

TEST(ProgramEndToEnd, LosingTheDisplayEndsTheProgramWithTheSettingsOfTheRun)
{
    if (!endToEndRuns())
        GTEST_SKIP() << "runs under xvfb-run only (ctest's program_end_to_end)";
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    OwnDisplay display;
    ASSERT_TRUE(display.start()) << "no X server of the test's own";
    ProgramRun run;
    ASSERT_TRUE(run.prepare()) << "xdotool is needed to find the window";
    run.env.insert(QStringLiteral("DISPLAY"), display.name);
    ASSERT_TRUE(run.start(program)) << "the main window did not appear";
    ASSERT_TRUE(run.waitForRecorded(0.5));

    // The X server goes away: Qt ends the program with exit(1).
    display.end();
    ASSERT_TRUE(run.process.waitForFinished(30000)) << "no end after the display went away";
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 1);

    QSettings s(run.iniPath, QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/size")));
    EXPECT_TRUE(s.contains(QStringLiteral("appwindow/pos")));
    s.beginGroup(QStringLiteral("process"));
    EXPECT_FALSE(s.childKeys().isEmpty());
    s.endGroup();
    EXPECT_TRUE(QFileInfo(run.home.path() + QStringLiteral("/Documents/UlmiSynth/UlmiSynthPresets.xml")).isFile());
    // Nothing but the settings file is beside it.
    EXPECT_EQ(QDir(QFileInfo(run.iniPath).absolutePath()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
              QFileInfo(run.iniPath).fileName().toStdString());
}

// ---- The real program through sound servers of the test's own ----

// The top-level windows of the test's display as they are mapped and
// unmapped, each seen (and stamped) the moment X tells it while the test
// waits here.
class WindowWatch
{
public:
    struct Seen {
        uint8_t type; // XCB_MAP_NOTIFY, XCB_UNMAP_NOTIFY or XCB_DESTROY_NOTIFY
        xcb_window_t window;
        pid_t pid; // of a mapped window, its _NET_WM_PID
        QString title;
        int64_t at;
    };

    WindowWatch() = default;
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;
    ~WindowWatch()
    {
        if (m_x)
            xcb_disconnect(m_x);
    }

    // False with the cause in *why when the display cannot be watched.
    bool open(std::string *why)
    {
        m_x = xcb_connect(nullptr, nullptr);
        if (const int e = xcb_connection_has_error(m_x)) {
            *why = "no connection to the display (xcb error " + std::to_string(e) + ")";
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t *error =
            xcb_request_check(m_x, xcb_change_window_attributes_checked(m_x, root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            *why = "the root window's changes cannot be watched (X error " + std::to_string(error->error_code) + ")";
            std::free(error);
            return false;
        }
        m_pid = atom("_NET_WM_PID");
        m_name = atom("_NET_WM_NAME");
        if (m_pid == XCB_NONE || m_name == XCB_NONE)
            *why = "no atoms for the windows' process and name";
        return m_pid != XCB_NONE && m_name != XCB_NONE;
    }

    // Waits until a top-level window of the process with that title is
    // mapped: the first such, and in *at when it was seen; none when none
    // came in time or `stop` said to give up.
    xcb_window_t waitMapped(pid_t pid, const QString &title, int timeoutMs, int64_t *at,
                            const std::function<bool()> &stop)
    {
        const int64_t until = steadyMs() + timeoutMs;
        for (size_t i = 0;; ++i) {
            while (i >= m_seen.size()) {
                if (steadyMs() >= until || stop() || xcb_connection_has_error(m_x))
                    return XCB_NONE;
                pump(20);
            }
            const Seen &e = m_seen[i];
            if (e.type == XCB_MAP_NOTIFY && e.pid == pid && e.title == title) {
                *at = e.at;
                return e.window;
            }
        }
    }

    // Waits until the window is unmapped or destroyed after it was last
    // mapped (X gives a later client the numbers of one that left): when
    // that was seen, 0 when not in time.
    int64_t waitGone(xcb_window_t window, int timeoutMs)
    {
        const int64_t until = steadyMs() + timeoutMs;
        pump(0);
        size_t from = 0;
        for (size_t i = 0; i < m_seen.size(); ++i)
            if (m_seen[i].window == window && m_seen[i].type == XCB_MAP_NOTIFY)
                from = i;
        for (size_t i = from;; ++i) {
            while (i >= m_seen.size()) {
                if (steadyMs() >= until || xcb_connection_has_error(m_x))
                    return 0;
                pump(20);
            }
            const Seen &e = m_seen[i];
            if (e.window == window && (e.type == XCB_UNMAP_NOTIFY || e.type == XCB_DESTROY_NOTIFY))
                return e.at;
        }
    }

    // Where what X tells from now on begins, for mappedOf().
    size_t mark()
    {
        pump(0);
        return m_seen.size();
    }

    // How many windows the process has mapped since the mark. One that is
    // gone by the time the test looks has lost its properties: it is known
    // by the part of its number that X gives each client (and gives a later
    // client again once this one has left).
    size_t mappedOf(pid_t pid, size_t from)
    {
        pump(0);
        const uint32_t client = ~xcb_get_setup(m_x)->resource_id_mask;
        std::vector<uint32_t> clients;
        for (size_t i = from; i < m_seen.size(); ++i)
            if (m_seen[i].type == XCB_MAP_NOTIFY && m_seen[i].pid == pid)
                clients.push_back(m_seen[i].window & client);
        size_t count = 0;
        for (size_t i = from; i < m_seen.size(); ++i)
            if (m_seen[i].type == XCB_MAP_NOTIFY
                && std::find(clients.begin(), clients.end(), m_seen[i].window & client) != clients.end())
                ++count;
        return count;
    }

private:
    // What X has told until now, or within ms when it has told nothing.
    void pump(int ms)
    {
        xcb_generic_event_t *e = xcb_poll_for_event(m_x);
        if (!e && ms > 0) {
            pollfd p{xcb_get_file_descriptor(m_x), POLLIN, 0};
            poll(&p, 1, ms);
            e = xcb_poll_for_event(m_x);
        }
        for (; e; e = xcb_poll_for_event(m_x)) {
            const int64_t at = steadyMs();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t *>(e)->window;
                m_seen.push_back(Seen{type, w, pidOf(w), QString::fromUtf8(property(w, m_name)), at});
            } else if (type == XCB_UNMAP_NOTIFY) {
                m_seen.push_back(Seen{type, reinterpret_cast<xcb_unmap_notify_event_t *>(e)->window, 0, {}, at});
            } else if (type == XCB_DESTROY_NOTIFY) {
                m_seen.push_back(Seen{type, reinterpret_cast<xcb_destroy_notify_event_t *>(e)->window, 0, {}, at});
            }
            std::free(e);
        }
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }

    QByteArray property(xcb_window_t w, xcb_atom_t name)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    pid_t pidOf(xcb_window_t w)
    {
        const QByteArray v = property(w, m_pid);
        uint32_t pid = 0;
        if (v.size() == int(sizeof pid))
            std::memcpy(&pid, v.constData(), sizeof pid);
        return pid_t(pid);
    }

    xcb_connection_t *m_x = nullptr;
    xcb_atom_t m_pid = XCB_NONE;
    xcb_atom_t m_name = XCB_NONE;
    std::vector<Seen> m_seen;
};

// The processes whose environment holds this home: a run of the program
// and the output helpers it started.
std::vector<pid_t> processesOfHome(const QString &home)
{
    std::vector<pid_t> found;
    const QByteArray wanted = QByteArray("\0HOME=", 6) + QFile::encodeName(home) + '\0';
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || pid == int(getpid()))
            continue;
        const QByteArray path = QFile::encodeName(QStringLiteral("/proc/%1/environ").arg(pid));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        QByteArray environment(1, '\0');
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && environment.size() < (1 << 20))
            environment.append(buffer, int(n));
        ::close(fd);
        if (environment.contains(wanted))
            found.push_back(pid_t(pid));
    }
    return found;
}

enum class ServerKind { Pulse, Jack, PipeWireAlsa };

struct ServerCase {
    const char *name;
    ServerKind kind;
    // A second copy is started the moment the first one's window closes.
    bool startAgainAtQuit;
};

void PrintTo(const ServerCase &c, std::ostream *os) { *os << c.name; }

// The server of a case, and the output entry that plays through it as the
// settings name it.
struct OwnServer {
    std::unique_ptr<TestSoundServer> server;
    QString entry;
    bool start() { return server->start(); }
    void stop() { server->stop(); }
    void kill() { server->kill(); }
    QString log() const { return server->serverLog(); }
};

OwnServer makeOwnServer(ServerKind kind)
{
    OwnServer s;
    if (kind == ServerKind::Pulse) {
        s.server = std::make_unique<PulseServer>();
        s.entry = QStringLiteral("PortAudio Default Output");
    } else if (kind == ServerKind::Jack) {
        s.server = std::make_unique<JackServer>(QStringLiteral("^PortAudio"));
        s.entry = QStringLiteral("JACK Audio Connection Kit - system");
    } else {
        s.server = std::make_unique<PipeWireServer>(PipeWireServer::Route::PipeWirePlugin);
        s.entry = QStringLiteral("PortAudio Default Output");
    }
    return s;
}

// A tone of the test's own that the Player plays: a sine on each channel,
// at levels and pitches of their own so the left is known from the right.
constexpr int kToneRate = 48000;
constexpr double kToneHz[2] = {1000.0, 1500.0};
constexpr double kToneAmplitude[2] = {0.3, 0.15};
constexpr int kToneSeconds = 40;
// 100 ms: whole periods of both sines.
constexpr size_t kLevelWindow = 4800;

// Writes the tone as a 16-bit stereo WAV file; what each channel's samples
// measure (RMS, from the numbers written) in rms[].
bool writeTone(const QString &path, double rms[2])
{
    const uint32_t frames = uint32_t(kToneRate) * kToneSeconds;
    QByteArray data;
    data.reserve(int(frames * 4));
    double sum[2] = {0.0, 0.0};
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            const double x = kToneAmplitude[c] * std::sin(2.0 * M_PI * kToneHz[c] * double(i) / kToneRate);
            const int16_t v = int16_t(std::lround(x * 32767.0));
            sum[c] += (double(v) / 32768.0) * (double(v) / 32768.0);
            data.append(char(uint16_t(v) & 0xff)).append(char(uint16_t(v) >> 8));
        }
    for (int c = 0; c < 2; ++c)
        rms[c] = std::sqrt(sum[c] / frames);
    const QByteArray file = filetest::Bytes()
                                .id("RIFF")
                                .u32(uint32_t(36 + data.size()))
                                .id("WAVE")
                                .chunk("fmt ", filetest::fmtPcm(1, 2, uint32_t(kToneRate), 16))
                                .chunk("data", data)
                                .data;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size() && out.flush();
}

// The level of each channel over the sound the server recorded, in dB
// against the expected RMS; false when less than a second and a half of
// sound came. The sound is cut in windows of whole periods, its first half
// second left out (the fade-in), and each channel's level is that of the
// window at the 90th percentile: what a steady tone measures in every
// window, while a gap a loaded machine leaves in the stream, and the rise
// after it, only lower the windows they fall into. The loudest sample in
// *peak.
bool measuredLevels(const TestSoundServer &server, const double expectedRms[2], double db[2], float *peak)
{
    const std::vector<float> frames = server.recorded();
    *peak = 0.0f;
    for (float v : frames)
        *peak = std::max(*peak, std::fabs(v));
    std::vector<size_t> windows = ulmitest::soundingWindows(frames, server.channels(), kLevelWindow, 0.01);
    if (windows.size() < 20)
        return false;
    windows.erase(windows.begin(), windows.begin() + 5);
    const size_t stride = size_t(server.channels());
    for (int c = 0; c < 2; ++c) {
        std::vector<double> rms;
        for (size_t w : windows) {
            double sum = 0.0;
            for (size_t i = w; i < w + kLevelWindow; ++i)
                sum += double(frames[i * stride + size_t(c)]) * double(frames[i * stride + size_t(c)]);
            rms.push_back(std::sqrt(sum / kLevelWindow));
        }
        const size_t at = rms.size() * 9 / 10;
        std::nth_element(rms.begin(), rms.begin() + long(at), rms.end());
        db[c] = 20.0 * std::log10(rms[at] / expectedRms[c]);
    }
    return true;
}

// What the recording held, for a level that came out wrong: for each of its
// first windows with sound, each channel's level in dB against the file's,
// and the share of that channel's power in its own tone (1 for the tone
// alone, near 0 for another sound).
std::string describeLevels(const TestSoundServer &server, const double expectedRms[2])
{
    const std::vector<float> frames = server.recorded();
    const size_t stride = size_t(server.channels());
    const double rate = double(server.rate());
    std::string text = "window: left dB (tone share), right dB (tone share)\n";
    const std::vector<size_t> windows = ulmitest::soundingWindows(frames, server.channels(), kLevelWindow, 0.01);
    for (size_t k = 0; k < windows.size() && k < 40; ++k) {
        const size_t w = windows[k];
        text += std::to_string(w / kLevelWindow) + ":";
        for (int c = 0; c < 2; ++c) {
            double sum = 0.0, re = 0.0, im = 0.0;
            for (size_t i = 0; i < kLevelWindow; ++i) {
                const double x = double(frames[(w + i) * stride + size_t(c)]);
                sum += x * x;
                const double phase = 2.0 * M_PI * kToneHz[c] * double(i) / rate;
                re += x * std::cos(phase);
                im += x * std::sin(phase);
            }
            const double rms = std::sqrt(sum / kLevelWindow);
            // A sine of amplitude a gives |X| = a N / 2, and power a^2 / 2.
            const double tonePower = 2.0 * (re * re + im * im) / (double(kLevelWindow) * double(kLevelWindow));
            char part[64];
            std::snprintf(part, sizeof part, " %.2f (%.2f)", 20.0 * std::log10(rms / expectedRms[c]),
                          sum > 0.0 ? tonePower / (sum / kLevelWindow) : 0.0);
            text += part;
        }
        text += "\n";
    }
    return text;
}

// Waits until the server has recorded a second and a half of sound (see
// measuredLevels): its levels then.
bool waitForSound(const TestSoundServer &server, int timeoutMs, const double expectedRms[2], double db[2],
                  float *peak)
{
    const int64_t until = steadyMs() + timeoutMs;
    while (steadyMs() < until) {
        if (measuredLevels(server, expectedRms, db, peak))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// The program's stderr so far, kept in `errors`.
void readErrors(ProgramRun &run, QByteArray &errors)
{
    // QProcess takes from the pipe only while it waits.
    if (run.process.state() == QProcess::Running)
        run.process.waitForReadyRead(0);
    errors += run.process.readAllStandardError();
}

// Waits until the program's stderr holds the text (none: the whole time);
// false when it did not come in time.
bool waitForError(ProgramRun &run, QByteArray &errors, const char *text, int timeoutMs)
{
    const int64_t until = steadyMs() + timeoutMs;
    for (;;) {
        readErrors(run, errors);
        if (text && errors.contains(text))
            return true;
        if (steadyMs() >= until || run.process.state() != QProcess::Running)
            return false;
        run.process.waitForReadyRead(100);
    }
}

// Ctrl+Q in the window, as a user quits; when the window went (and
// `atGone` ran), 0 when it did not go in time. The key is sent by a process
// of its own, so the moment is seen while it is sent.
int64_t quitByKey(ProgramRun &run, WindowWatch &watch, xcb_window_t window, const std::function<void()> &atGone = {})
{
    QProcess key;
    key.setProcessEnvironment(run.env);
    key.start(run.xdotool, {QStringLiteral("windowfocus"), run.window, QStringLiteral("key"), QStringLiteral("ctrl+q")});
    const int64_t gone = watch.waitGone(window, 20000);
    if (gone != 0 && atGone)
        atGone();
    if (!key.waitForFinished(10000))
        key.kill();
    key.waitForFinished(2000);
    return gone;
}

// Waits (bounded) for the process's end as its watching thread saw it:
// that moment, 0 when it did not end in time.
int64_t waitForEnd(ProgramRun &run, int timeoutMs)
{
    const int64_t until = steadyMs() + timeoutMs;
    while (run.endedAt.load() == 0 && steadyMs() < until)
        QThread::msleep(1);
    const int64_t at = run.endedAt.load();
    // QProcess reaps it and reads the rest of its stderr.
    if (at != 0)
        run.process.waitForFinished(5000);
    return at;
}

// What the server does: nothing, it is stopped (TERM), killed (KILL) or
// hung (STOP) while the program plays, or it hangs before the start.
enum class Away { No, Stopped, Killed, Hung, HungFromTheStart };

// Where the window shows later than this after the start, the start waited
// for something: the output's open alone may take seconds. A start takes
// 0.3 s here, on a busy machine up to 3.2 s; a sanitizer's build starts
// several times slower, up to 5 s with the server hung as much as playing.
// The case of the server hung from the start shows that the window does not
// wait for it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kWindowShownMs = 9000;
#else
constexpr int64_t kWindowShownMs = 5000;
#endif
// The quit's bound: a second, as a user has it. A sanitizer's build on two
// busy cores took up to 1.5 s: its code runs several times slower, and its
// process alone took a quarter of a second to end after main returned. Its
// bound still catches any wait of the quit on the output.
constexpr int64_t kQuitMs = 1000 * ulmitest::kSlowBuild;
// How far the level at the server may be from the expected one.
constexpr double kLevelDb = 0.05;

// What the fresh ears do to a steady tone's level, in dB. They analyse the
// sound and make it again, each frame windowed on the way in and on the way
// out by a Hann window of 2048 frames, four frames to a window's length, and
// scaled for the sum of one window: a steady tone comes out at the sum of
// the squared windows over the sum of the windows (0.75, -2.5 dB).
double resynthesisGainDb()
{
    const int n = 2048, hop = n / 4;
    double squares = 0.0, plain = 0.0;
    for (int i = 0; i < hop; ++i)
        for (int k = 0; k < 4; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i + k * hop) / n);
            squares += w * w;
            plain += w;
        }
    return 20.0 * std::log10(squares / plain);
}

struct AwayCase {
    const char *name;
    Away away;
};

class ProgramThroughServer : public testing::TestWithParam<ServerCase>
{
};

// The folder of the Player's files, holding the tone alone, and what its
// channels measure.
struct Tone {
    QString folder;
    double rms[2];
};

// One run of the program through the server: it starts, the Player plays
// the tone, the user makes the window larger, the server goes away (or
// not), and the user quits. A server that hangs before the start leaves the
// output opening: the window shows all the same, and the quit comes while
// it opens.
void quitThroughServer(const ServerCase &sc, const AwayCase &ac, OwnServer &s, WindowWatch &watch,
                       const QString &program, const Tone &tone)
{
    TestSoundServer &server = *s.server;
    if (!server.running()) {
        ASSERT_TRUE(s.start()) << server.skipReason().toStdString() << "\n" << s.log().toStdString();
    }
    ASSERT_TRUE(server.startRecording());
    ProgramRun run;
    ASSERT_TRUE(run.prepare()) << "xdotool is needed to act in the window";
    {
        QSettings settings(run.iniPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("audio/driver"), s.entry);
        settings.setValue(QStringLiteral("audioFileBrowser/root"), tone.folder);
    }
    run.keepErrors = true;
    QByteArray errors;
    struct Resume {
        TestSoundServer *paused = nullptr;
        ~Resume()
        {
            if (paused)
                paused->resume();
        }
    } resume;
    if (ac.away == Away::HungFromTheStart) {
        server.pause();
        resume.paused = &server;
    }

    // The window comes without waiting for the output.
    const size_t seenFrom = watch.mark();
    const int64_t began = steadyMs();
    ASSERT_TRUE(run.launch(program));
    int64_t mappedAt = 0;
    const xcb_window_t window =
        watch.waitMapped(pid_t(run.process.processId()), QStringLiteral("Ulmisynth"), 30000, &mappedAt,
                         [&run] { return run.process.state() != QProcess::Running; });
    readErrors(run, errors);
    ASSERT_NE(window, xcb_window_t(XCB_NONE)) << "no window; stderr:\n" << errors.toStdString();
    run.window = QString::number(window);
    const int64_t shownMs = mappedAt - began;
    EXPECT_LT(shownMs, kWindowShownMs) << "the window showed " << shownMs << " ms after the start";

    // The window is drawn (Generate's START shows), then the Player tab,
    // then START under the file list, and the tone reaches the server.
    const QString startPicture = QFileInfo(program).absolutePath() + QStringLiteral("/pictures/metalStart.png");
    const pid_t pid = pid_t(run.process.processId());
    ASSERT_TRUE(run.waitForButton(startPicture, 100, 100))
        << "START is not shown at 100, 100 in the first window the program mapped, of "
        << watch.mappedOf(pid, seenFrom) << " so far";
    // That window is the program's: none other came and went before it.
    EXPECT_EQ(watch.mappedOf(pid, seenFrom), 1u);
    ASSERT_TRUE(run.click(104, 32));
    const int height = run.windowHeight();
    ASSERT_GT(height, 200);
    ASSERT_TRUE(run.waitForButton(startPicture, 57, height - 34)) << "the Player page's START is not shown";
    ASSERT_TRUE(run.click(57, height - 34));
    double db[2] = {-400.0, -400.0};
    if (ac.away == Away::HungFromTheStart) {
        // The output still opens on the hung server when the user quits.
        waitForError(run, errors, nullptr, 1500);
    } else {
        float peak = 0.0f;
        const bool sounds = waitForSound(server, 30000, tone.rms, db, &peak);
        readErrors(run, errors);
        ASSERT_TRUE(sounds) << "no sound at the server; the program "
                            << (run.process.state() == QProcess::Running ? "runs" : "ended") << "; stderr:\n"
                            << errors.toStdString() << "\n"
                            << s.log().toStdString();
        // Each channel at the file's level as the ears' resynthesis passes
        // it (the left's tone on the left, the right's on the right).
        const double expected = resynthesisGainDb();
        EXPECT_NEAR(db[0], expected, kLevelDb) << "left";
        EXPECT_NEAR(db[1], expected, kLevelDb) << "right";
        if (std::fabs(db[0] - expected) > kLevelDb || std::fabs(db[1] - expected) > kLevelDb) {
            readErrors(run, errors);
            std::printf("[ levels   ] what the server recorded, %sthe program's stderr:\n%s\n%s\n",
                        describeLevels(server, tone.rms).c_str(), errors.constData(), s.log().toStdString().c_str());
        }
        EXPECT_LE(peak, 1.0f);
    }

    // The user makes the window larger, which the quit saves.
    const QSize larger = run.windowSize() + QSize(40, 30);
    ASSERT_TRUE(run.resize(larger)) << "the window is not " << larger.width() << "x" << larger.height();
    // The server goes away: told once, and tried again a while.
    if (ac.away == Away::Stopped) {
        s.stop();
    } else if (ac.away == Away::Killed) {
        s.kill();
    } else if (ac.away == Away::Hung) {
        server.pause();
        resume.paused = &server;
    }
    const bool stops = ac.away == Away::Stopped || ac.away == Away::Killed || ac.away == Away::Hung;
    if (stops) {
        ASSERT_TRUE(waitForError(run, errors, "has stopped", 15000)) << "stderr:\n" << errors.toStdString();
        // A user sees the red status and quits a moment later.
        waitForError(run, errors, nullptr, 1500);
    }

    // The quit, and for one case a second copy started the moment the
    // window went, while the first may still be ending.
    ProgramRun again;
    again.env = run.env;
    again.iniPath = run.iniPath;
    again.xdotool = run.xdotool;
    again.keepErrors = true;
    const bool startAgain = sc.startAgainAtQuit && ac.away == Away::No;
    int64_t againBegan = 0;
    bool againStarted = false;
    const int64_t gone = quitByKey(run, watch, window, [&] {
        if (!startAgain)
            return;
        againBegan = steadyMs();
        againStarted = again.launch(program);
    });
    ASSERT_NE(gone, 0) << "the window did not close on ctrl+q";
    if (startAgain) {
        ASSERT_TRUE(againStarted);
    }
    const int64_t ended = waitForEnd(run, 10000);
    ASSERT_NE(ended, 0) << "no end 10 s after the window closed";
    readErrors(run, errors);
    const int64_t quitMs = ended - gone;
    const std::string sound = ac.away == Away::HungFromTheStart
                                  ? std::string("no sound (the output was opening)")
                                  : QStringLiteral("levels %1 dB, %2 dB against the file's (expected %3 dB)")
                                        .arg(db[0], 0, 'f', 3)
                                        .arg(db[1], 0, 'f', 3)
                                        .arg(resynthesisGainDb(), 0, 'f', 3)
                                        .toStdString();
    std::printf("[ figures  ] %s, %s: window shown %lld ms after the start, %s, the process ended %lld ms after the "
                "window closed\n",
                sc.name, ac.name, static_cast<long long>(shownMs), sound.c_str(), static_cast<long long>(quitMs));
    EXPECT_LT(quitMs, kQuitMs) << "the process ended " << quitMs << " ms after its window closed";
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 0);
    {
        QSettings saved(run.iniPath, QSettings::IniFormat);
        EXPECT_EQ(saved.value(QStringLiteral("audio/driver")).toString(), s.entry);
        EXPECT_EQ(saved.value(QStringLiteral("appwindow/size")).toSize(), larger) << "the run's settings are not saved";
    }
    const QStringList lines = QString::fromLocal8Bit(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1String("Ulmisynth: "))) << "not ours: " << line.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("has stopped")).size(), stops ? 1 : 0)
        << errors.toStdString();

    if (startAgain) {
        int64_t againAt = 0;
        const xcb_window_t second =
            watch.waitMapped(pid_t(again.process.processId()), QStringLiteral("Ulmisynth"), 30000, &againAt,
                             [&again] { return again.process.state() != QProcess::Running; });
        QByteArray againErrors;
        readErrors(again, againErrors);
        EXPECT_LT(againAt - againBegan, kWindowShownMs + 1500) << "a start waits at most 1.5 s for a copy to end";
        ASSERT_NE(second, xcb_window_t(XCB_NONE))
            << "the start made as the first window closed "
            << (again.process.state() == QProcess::Running ? "shows no window"
                                                           : "ended with " + std::to_string(again.process.exitCode()))
            << "; stderr:\n"
            << againErrors.toStdString();
        again.window = QString::number(second);
        const int64_t againGone = quitByKey(again, watch, second);
        ASSERT_NE(againGone, 0) << "the second window did not close on ctrl+q";
        const int64_t againEnded = waitForEnd(again, 10000);
        ASSERT_NE(againEnded, 0);
        readErrors(again, againErrors);
        std::printf("[ figures  ] %s, started again at the quit: window shown %lld ms after the start, the process "
                    "ended %lld ms after the window closed\n",
                    sc.name, static_cast<long long>(againAt - againBegan),
                    static_cast<long long>(againEnded - againGone));
        EXPECT_LT(againEnded - againGone, kQuitMs);
        EXPECT_EQ(again.process.exitCode(), 0);
        for (const QString &line : QString::fromLocal8Bit(againErrors).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QLatin1String("Ulmisynth: "))) << "not ours: " << line.toStdString();
    }

    // Nothing of the run stays: the helpers play out and end, those that
    // hung on the server once it goes on.
    if (resume.paused) {
        server.resume();
        resume.paused = nullptr;
    }
    const int64_t left = steadyMs();
    std::vector<pid_t> stay = processesOfHome(run.home.path());
    while (!stay.empty() && steadyMs() - left < 5000) {
        QThread::msleep(50);
        stay = processesOfHome(run.home.path());
    }
    EXPECT_TRUE(stay.empty()) << stay.size() << " processes of the run are still there, the first " << stay.front();
    server.stopRecording();
}

TEST_P(ProgramThroughServer, ShowsAtOncePlaysAndEndsWithinASecondOfTheQuitWhateverTheServerDoes)
{
    if (!endToEndRuns())
        GTEST_SKIP() << "runs under xvfb-run only (ctest's program_end_to_end)";
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    const ServerCase sc = GetParam();
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    Tone tone{music.path(), {0.0, 0.0}};
    ASSERT_TRUE(writeTone(music.filePath(QStringLiteral("tone.wav")), tone.rms));
    OwnServer s = makeOwnServer(sc.kind);
    if (!s.start())
        GTEST_SKIP() << "no " << sc.name << " server here: " << s.server->skipReason().toStdString();
    // One connection for every run: X resets itself when its last client
    // goes, and refuses connections for that moment.
    WindowWatch watch;
    std::string unwatched;
    ASSERT_TRUE(watch.open(&unwatched)) << unwatched;
    const AwayCase cases[] = {{"playing", Away::No},
                              {"stopped", Away::Stopped},
                              {"killed", Away::Killed},
                              {"hung", Away::Hung},
                              {"hung from the start", Away::HungFromTheStart}};
    for (const AwayCase &ac : cases) {
        SCOPED_TRACE(ac.name);
        ASSERT_NO_FATAL_FAILURE(quitThroughServer(sc, ac, s, watch, program, tone));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramThroughServer,
                         testing::Values(ServerCase{"PulseAudio", ServerKind::Pulse, true},
                                         ServerCase{"JACK", ServerKind::Jack, false},
                                         ServerCase{"PipeWireAlsa", ServerKind::PipeWireAlsa, false}),
                         [](const testing::TestParamInfo<ServerCase> &info) { return std::string(info.param.name); });

} // namespace
