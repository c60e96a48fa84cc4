/*
 * Lets tests run the real program, or its audio engine alone, inside the test's own process.
 * makeProgramApplication builds the application object over an injected driver table, and
 * EngineRig wraps that and undoes it, while runProgramMain calls ulmiMain itself. Both ways touch
 * process-wide state (driver table, modules factory, settings, working folder), so what goes in
 * first and what comes out last matters. A recording runs through the rig's wave-file driver to
 * disk and comes back through libsndfile as separate channels, ready for the spectrum and level
 * helpers.
 */
#include "app/support/EngineRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <complex>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "app/TinnitusProcess.h"
#include "app/UlmiProgram.h"
#include "controls/ZeGenericPlugView.h"

#include "audio/ZeBaseModules.h"
#include "audio/asio/ZeAsio.h"
#include "audio/asio/drivers/ZeSilentDriver.h"
#include "audio/asio/drivers/ZeWaveFileDriver.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "core/platform/ZeClock.h"
#include "support/test_env.h"
#include "support/reference_fft.h"

EngineRig::EngineRig(Driver driver, const QString &waveFolder, double maxSeconds)
{
    // Read before makeProgramApplication runs, so that shutdown() can put back what was in place
    // before this rig.
    m_factory = ZeAudioSys::backendFactory();
    m_hooks = ZeAbstractAudio::audioDeviceHooks();
    {
        // The settings are in place before the application is made, since its modules start during
        // that call. Removing the "audio" group also drops a driver name stored by an earlier
        // test.
        ZeSettings s;
        s.remove(QStringLiteral("audio"));
        s.setValue(QStringLiteral("waveOutput/folder"), waveFolder);
        s.setValue(QStringLiteral("waveOutput/format"), QStringLiteral("float"));
        s.setValue(QStringLiteral("waveOutput/realTime"), true);
        s.setValue(QStringLiteral("waveOutput/maxSeconds"), maxSeconds);
    }
    if (driver == Silent)
        m_app = makeProgramApplication(QStringLiteral("UlmisynthAppTest"),
                                       {{ZeSilentDriver::kName, [] { return std::make_unique<ZeSilentDriver>(); }, ""}});
    else
        m_app = makeProgramApplication(
            QStringLiteral("UlmisynthAppTest"),
            {{ZeWaveFileDriver::kName, [] { return std::make_unique<ZeWaveFileDriver>(); }, ""}});
}

void resetProgramSettings(const QString &language)
{
    ZeSettings s;
    s.remove(QStringLiteral("audio"));
    s.remove(QStringLiteral("process"));
    // Written after the "audio" group is removed; the other way round the driver name would go
    // with the group.
    s.setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
    s.setValue(QStringLiteral("language/language"), language);
}

int runProgramMain()
{
    const QString folder = QDir::currentPath();
    // argv ends with a null pointer as in a real main(), and the name is a writable array because
    // the parameter type is char **.
    static int argc = 1;
    static char program[] = "ulmisynth";
    static char *argv[] = {program, nullptr};
    const int result = ulmiMain(argc, argv);
    QDir::setCurrent(folder);
    return result;
}

int runGuardedProgramMain(int guardMs)
{
    // Only a guard against running for ever.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        // ADD_FAILURE records the failure and goes on, so the closing below still takes place.
        // Closing the window is the normal way out; quit() covers a run that has no main window.
        ADD_FAILURE() << "the program did not end";
        if (QWidget *w = ZeGenericPlugView::mainWindow())
            w->close();
        QCoreApplication::quit();
    });
    guard.start(guardMs);
    const int result = runProgramMain();
    guard.stop();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
    return result;
}

std::unique_ptr<ZeSingleApplication> makeProgramApplication(const QString &name,
                                                            std::vector<ZeAsioDriverEntry> drivers)
{
    // The driver table and the base modules go in before the application is made, because
    // initModules() below starts the modules over them.
    ZeAsioDriverList::injectTable(std::move(drivers));
    ZeBaseModules::install();
    // Static because the application returned outlives this call, and a Qt application object
    // refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char program[] = "ulmisynth";
    static char *argv[] = {program, nullptr};
    auto app = std::make_unique<ZeSingleApplication>(
        argc, argv, QStringLiteral("Kestrova"), QStringLiteral("kestrova.example"),
        name + QString::number(QCoreApplication::applicationPid()));
    // An application that reports isRunning() gets no modules, and EngineRig::isOpen() answers
    // false for it.
    if (!app->isRunning())
        app->initModules(nullptr);
    return app;
}

EngineRig::~EngineRig()
{
    shutdown();
}

bool EngineRig::isOpen() const
{
    return m_app && !m_app->isRunning() && m_app->isAudioOpen();
}

void EngineRig::shutdown()
{
    // A null m_app marks a rig already shut down. The destructor's call after an explicit one, as
    // in recordTinnitus, then leaves the process-wide state alone, which may belong to a later rig
    // by that time.
    if (!m_app)
        return;
    // The application goes first, while the drivers and hooks it was built over are still there;
    // the earlier state comes back afterwards.
    m_app.reset();
    ZeAsioDriverList::clearInjectedTable();
    ZeSingleApplication::setModulesFactory(nullptr);
    ZeAudioSys::setBackendFactory(m_factory);
    ZeAbstractAudio::setAudioDeviceHooks(m_hooks);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const int64_t until = milliseconds() + timeoutMs;
    // The condition is tested before the clock, so one that already holds gives true even with a
    // timeout of 0. Events are handled between polls because the condition may depend on this
    // thread's event loop.
    while (!condition()) {
        if (milliseconds() > until)
            return false;
        QCoreApplication::processEvents();
        sleepMs(5);
    }
    return true;
}

bool waitForCycles(ZeAudioSys *sys, int cycles, int timeoutMs)
{
    if (!sys)
        return false;
    // Counts from the moment of the call: with 100 cycles already run and 20 asked for, the wait
    // ends at 120.
    const int start = sys->cycleCount();
    return waitFor([&] { return sys->cycleCount() - start >= cycles; }, timeoutMs);
}

bool readOnlyWave(const QString &folder, WaveData &out, std::string &error)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files);
    // Exactly one file is accepted, as with a leftover beside it nobody could tell which recording
    // is being measured. The message carries the count found.
    if (files.size() != 1) {
        error = "expected one wave file, found " + std::to_string(files.size());
        return false;
    }
    return readWave(QDir(folder).filePath(files.first()), out, error);
}

bool readWave(const QString &path, WaveData &out, std::string &error)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!f) {
        // No handle exists after a failed open, and libsndfile gives the reason for that through a
        // null one.
        error = sf_strerror(nullptr);
        return false;
    }
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    out.rate = info.samplerate;
    out.channels = info.channels;
    // Sized by the frames really read, not by the header's count, so a short read gives shorter
    // channels and no false silence at the end.
    out.channel.assign(size_t(info.channels), std::vector<float>(size_t(got)));
    // The frames are interleaved: with two channels, frame 3 of channel 1 lies at 3 * 2 + 1 = 7.
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            out.channel[size_t(c)][size_t(i)] = frames[size_t(i) * size_t(info.channels) + size_t(c)];
    return true;
}

bool writeWave(const QString &path, int rate, const std::vector<float> &left, const std::vector<float> &right)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // The length comes from left, so right must hold at least as many samples; further ones are
    // ignored.
    std::vector<float> frames(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
    const bool ok = sf_writef_float(f, frames.data(), sf_count_t(left.size())) == sf_count_t(left.size());
    sf_close(f);
    return ok;
}

bool recordTinnitus(EngineRig &rig, const QString &waveFolder, double seconds,
                    const std::function<void(TinnitusProcess *)> &setup, WaveData &wave)
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    sys->beginChange();
    // Owned by this function: made in one change bracket and deleted in a second one, before the
    // rig and its audio system go.
    auto *process = new TinnitusProcess;
    setup(process);
    sys->endChange();
    // Reckoned at 512 frames a cycle with 20 cycles in hand: 2 s at 44100 Hz is 88200 / 512 =
    // 172.3, so 173 + 20 = 193.
    const int cycles = int(std::ceil(seconds * sys->sampleRate() / 512.0)) + 20;
    const bool full = waitForCycles(sys, cycles);
    sys->beginChange();
    delete process;
    sys->endChange();
    rig.shutdown();
    std::string error;
    if (!readOnlyWave(waveFolder, wave, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(wave.channels, 2);
    return full && wave.channels == 2;
}

size_t firstSound(const std::vector<float> &x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    return x.size();
}

std::vector<double> powerSpectrum(const std::vector<float> &x, size_t n)
{
    std::vector<double> sum(n / 2 + 1, 0.0);
    std::vector<double> window(n);
    double w2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Divides by n, not n - 1, which makes the window periodic. The sum of its squares is then
        // 3n / 8, for example 3 for n = 8.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        w2 += window[i] * window[i];
    }
    int segments = 0;
    std::vector<std::complex<double>> a(n);
    // Segments start n / 2 apart, so n must be at least 2, and a tail too short for a whole
    // segment is left out: 10 samples with n = 4 give starts 0, 2, 4 and 6. Input shorter than n
    // gives no segment and a spectrum of zeros.
    for (size_t start = 0; start + n <= x.size(); start += n / 2) {
        for (size_t i = 0; i < n; ++i)
            a[i] = double(x[start + i]) * window[i];
        ulmitest::referenceFft(a);
        for (size_t k = 0; k <= n / 2; ++k) {
            const double p = std::norm(a[k]) / w2; // mean-square per bin, two-sided
            // Bins 0 and n / 2 have no mirror image; the others stand for two bins and count
            // double.
            sum[k] += (k == 0 || k == n / 2) ? p / double(n) : 2.0 * p / double(n);
        }
        ++segments;
    }
    for (double &v : sum)
        v /= std::max(segments, 1);
    return sum;
}

std::vector<double> amplitudeSpectrum(const std::vector<float> &x)
{
    std::vector<std::complex<double>> a(x.begin(), x.end());
    ulmitest::referenceFft(a);
    std::vector<double> out(x.size() / 2 + 1);
    // A sinusoid of peak 0.5 on a bin centre of 1024 samples has magnitude 256, and 2 * 256 / 1024
    // gives 0.5 back.
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = 2.0 * std::abs(a[k]) / double(x.size());
    return out;
}

std::map<std::string, double> readFigures(const QString &fileName)
{
    std::map<std::string, double> figures;
    QFile f(ulmitest::testsSourceDir() + QStringLiteral("/data/") + fileName);
    // A file that cannot be opened gives an empty map, not a test failure, so the caller has to
    // notice the missing keys.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return figures;
    while (!f.atEnd()) {
        const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
        // Lines that do not split into exactly two parts at single spaces are skipped, and a
        // repeated key keeps its last value.
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

double powerDb(double ratio)
{
    // The floor keeps zero and negative ratios out of the logarithm: a ratio of 0 gives -300 dB.
    return 10.0 * std::log10(std::max(ratio, 1e-30));
}
