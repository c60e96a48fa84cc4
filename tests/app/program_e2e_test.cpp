// The real program as a user runs it, on an X server (ctest starts this
// under xvfb-run): settings naming "Wave File Output" in a temporary home,
// a click on Start in the Generate page, three seconds of sound, SIGTERM.
// Then the exit code, the settings, the presets document and the wave file
// are checked, and a second start while the first runs ends at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <csignal>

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

TEST(ProgramEndToEnd, PlaysGeneratorIntoWaveFileAndClosesOnSigterm)
{
    if (qEnvironmentVariable("ULMI_E2E") != QLatin1String("1") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "runs under xvfb-run only (ctest's program_end_to_end)";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is needed to click in the window";
    const QString program = QStringLiteral(ULMI_PROGRAM_PATH);
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.path() + QStringLiteral("/config");
    const QString runtime = home.path() + QStringLiteral("/run");
    const QString wav = home.path() + QStringLiteral("/wav");
    QDir().mkpath(config + QStringLiteral("/Kestrova"));
    QDir().mkpath(runtime);
    QDir().mkpath(wav);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString iniPath = config + QStringLiteral("/Kestrova/Ulmisynth.ini");
    {
        QSettings s(iniPath, QSettings::IniFormat);
        s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Wave File Output"));
        s.setValue(QStringLiteral("waveOutput/folder"), wav);
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/maxSeconds"), 60);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ULMI_E2E"));
    // A system that is not German: a first start takes English.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_NUMERIC"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // X's keyboard library hands strndup a length-bounded name that is not
    // NUL-terminated, which AddressSanitizer's strict string checks take for
    // an overflow. Our code keeps the strict checks in every other test.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(program, QStringList());
    ASSERT_TRUE(first.waitForStarted(10000));
    struct Killer {
        QProcess &p;
        ~Killer()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } killer{first};

    // The window, once it is mapped (Qt's hidden leader window is not).
    QString window;
    QElapsedTimer clock;
    clock.start();
    while (window.isEmpty() && clock.elapsed() < 30000 && first.state() == QProcess::Running) {
        window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("^Ulmisynth$")},
                     env)
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                     .value(0);
        if (window.isEmpty())
            QThread::msleep(200);
    }
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    QThread::msleep(500);
    // Start in the Generate page: 100, 100 from the window's corner.
    int rc = 0;
    run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("100"),
                  QStringLiteral("100"), QStringLiteral("click"), QStringLiteral("1")},
        env, &rc);
    ASSERT_EQ(rc, 0);
    QThread::msleep(3000);

    // A second start finds the first and ends at once, without a second file.
    int second = 1;
    run(program, {}, env, &second);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(QDir(wav).entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 1);

    ASSERT_EQ(::kill(first.processId(), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(30000)) << "no exit after SIGTERM";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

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
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/Documents/UlmiSynth/UlmiSynthPresets.xml")))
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

} // namespace
