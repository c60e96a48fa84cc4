// The program's start-up and idle costs with the real driver host on the
// silent driver, settings in a temporary folder, offscreen:
// - WindowShown: from the start of the main window's construction (pools,
//   tinnitus process, views) until it has been shown and painted once;
// - IdleGuiCpu: the GUI thread's CPU time per second of wall time while the
//   window stands idle with both live views running (counter cpu_fraction);
// - the resident memory after start (counter rss_mb).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>
#include <memory>

#include "app/TinnitusWindow.h"
#include "app/UlmiFactories.h"
#include "audio/ZeBaseModules.h"
#include "core/ZeSettings.h"
#include "core/ZeSingleApplication.h"
#include "views/ZeSpectralViews.h"

namespace {

ZeSingleApplication *g_app = nullptr;

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// Runs the event loop for ms milliseconds, sleeping while nothing is due.
void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_WindowShown(benchmark::State &state)
{
    for (auto _ : state) {
        auto *window = new TinnitusWindow(g_app);
        window->start();
        window->show();
        window->repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowShown)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_IdleGuiCpu(benchmark::State &state)
{
    auto *window = new TinnitusWindow(g_app);
    window->start();
    window->show();
    runEvents(500);
    state.counters["rss_mb"] = residentMegabytes();
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        const double c0 = threadSeconds();
        QElapsedTimer t;
        t.start();
        runEvents(2000);
        cpu += threadSeconds() - c0;
        wall += t.elapsed() / 1000.0;
    }
    state.counters["cpu_fraction"] = wall > 0 ? cpu / wall : 0.0;
    delete window;
}
BENCHMARK(BM_IdleGuiCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer startClock;
    startClock.start();
    ZeBaseModules::install();
    int qtArgc = 1;
    char name[] = "bench_program_window";
    char *qtArgv[] = {name, nullptr};
    auto app = std::make_unique<ZeSingleApplication>(qtArgc, qtArgv, QStringLiteral("Kestrova"),
                                                     QStringLiteral("kestrova.example"),
                                                     QStringLiteral("UlmisynthBench"));
    ZeSettings().setValue(QStringLiteral("audio/driver"), QStringLiteral("Silent Output"));
    app->initModules(nullptr);
    if (app->isRunning() || !app->isAudioOpen())
        return 1;
    // The modules' start (driver host, device scan, mixer) comes before
    // the window; it is printed, not benchmarked, as it runs once.
    std::printf("modules started in %lld ms\n", static_cast<long long>(startClock.elapsed()));
    g_app = app.get();
    installSpectralViews();
    installApplicationFactory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_app = nullptr;
    return 0;
}
