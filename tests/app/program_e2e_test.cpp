// The real program as a user runs it, on an X server (ctest starts this
// under xvfb-run): settings naming "Wave File Output" in a temporary home,
// a click on Start in the Generate page, three seconds of sound, SIGTERM.
// Then the exit code, the settings, the presets document and the wave file
// are checked, and a second start while the first runs ends at once. A
// second fresh home presses START on the Player page and hears the music
// folder's first file. A third loses its X server while it runs and still
// keeps the settings of that run.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include <xcb/xcb.h>

#include "app/support/EngineRig.h"

#ifndef ULMI_PROGRAM_PATH
#define ULMI_PROGRAM_PATH ""
#endif

namespace {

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

    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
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
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, QStringList());
        if (!process.waitForStarted(10000))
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

    // The window's height as X has it, 0 when unknown.
    int windowHeight()
    {
        const QString shell = run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, env);
        for (const QString &line : shell.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("HEIGHT=")))
                return line.mid(7).toInt();
        return 0;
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

} // namespace
