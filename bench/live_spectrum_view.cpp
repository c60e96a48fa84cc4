// What a live spectrum view costs: one tick (copy of the latest snapshot,
// the trail moved, the frame drawn, the widget repainted) every 75 ms. The
// "core_percent" counter is the share of one core a view takes at that
// rate; the goal is below 1 % at the ear views' size.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <memory>

#include "spectral/ZeSpectrumSnapshot.h"
#include "views/ZeDynamicSpectrumView.h"

namespace {

constexpr double TickSeconds = 0.075;

// A frame like the ear tools': 1024 bins of a 2048-point analysis at 44.1 kHz.
std::shared_ptr<ZeSpectrumSnapshot> earFrame()
{
    auto snapshot = std::make_shared<ZeSpectrumSnapshot>();
    const double bin = 44100.0 / 2048.0;
    ZeSpectrum frame(1024, 0.0, bin);
    for (int i = 0; i < 1024; ++i)
        *frame.partialAt(i) = {float(0.002 + 0.01 * std::fabs(std::sin(i * 0.05))), float(bin * i)};
    snapshot->publish(frame);
    return snapshot;
}

void BM_LiveViewTick(benchmark::State &state)
{
    const auto snapshot = earFrame();
    ZeDynamicSpectrumView view(snapshot);
    view.resize(int(state.range(0)), int(state.range(1)));
    view.setFrequencyRange(600.0, 12500.0);
    view.setGain(12.5);
    view.setSaturation(0.75);
    view.setHighlightFrequency(3000.0);
    view.setBarWidth(state.range(0) / 1024.0); // as the ear views set it
    view.show();
    QCoreApplication::processEvents();
    // Third argument: 0 the whole tick, 1 only the drawing into the
    // picture, 2 only the repaint of the screen.
    const int part = int(state.range(2));
    for (auto _ : state) {
        if (part != 2)
            view.advance();
        if (part != 1)
            view.repaint();
    }
    // seconds / (iterations x 75 ms) x 100: the share of a core in percent.
    state.counters["core_percent"] =
        benchmark::Counter(double(state.iterations()) * TickSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The ear views, two of them in the main window, and the tool editor's.
BENCHMARK(BM_LiveViewTick)->Args({560, 200, 0})->Args({560, 200, 1})->Args({560, 200, 2})->Args({800, 300, 0})->Args({1096, 296, 0})->Unit(benchmark::kMicrosecond);

// The producer's side, once per audio cycle on the audio thread.
void BM_SnapshotPublish(benchmark::State &state)
{
    ZeSpectrumSnapshot snapshot;
    ZeSpectrum frame(int(state.range(0)), 0.0, 21.5);
    for (auto _ : state) {
        snapshot.publish(frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnapshotPublish)->Arg(1024)->Arg(2050)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
