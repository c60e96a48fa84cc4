// One 512-frame stereo block of the tinnitus chain with the synthesiser as
// its source: UlmiSynth (1024 bins, four voices on the Strings tone) -> the
// tool of each ear with its curve -> resynthesis (N 2048, oversampling 4),
// at 44.1 kHz. Reported as the fraction of the block's real-time budget one
// core spends on it, on average and for the 99th-percentile block; the
// synthesiser's own share is measured on its own too.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <time.h>
#include <vector>

#include "app/TinnitusEarTool.h"
#include "app/UlmiSynth.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumSamplePool.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "bench/block_times.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr double kBudgetSeconds = kBlock / kRate;

// A tones folder of its own holding the shipped Strings tone when the build
// put it beside the program, so neither the build folder nor the user's
// documents are written.
struct Scratch
{
    Scratch()
    {
        const QString shipped = QCoreApplication::applicationDirPath() + "/../sound/tones/Strings.wav";
        QFile::copy(shipped, dir.path() + "/Strings.wav");
    }
    QTemporaryDir dir;
};

void report(benchmark::State &state, std::vector<double> &blocks)
{
    state.counters["budget_fraction"] = benchmark::Counter(
        double(state.iterations()) * kBudgetSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    reportBlockPercentiles(state, blocks, kBudgetSeconds);
}

void BM_SynthChainBlock(benchmark::State &state)
{
    const bool chain = state.range(0) != 0;
    ZeAudioSys sys(nullptr, false);
    sys.setSampleRate(kRate);
    sys.setBlockSize(kBlock);
    Scratch scratch;
    ZeSpectrumSamplePool pool;
    {
        UlmiSynth synth(scratch.dir.path(), scratch.dir.path() + "/presets.xml");
        synth.setBinCount(1024);
        synth.valueById(UlmiSynth::FrequencyId)->setValue(4000.0);
        synth.valueById(UlmiSynth::StartId)->setValue(1.0);
        state.counters["with_sample"] = synth.currentSample() ? 1 : 0;
        ZeSpectrumToolAggregate aggregate(true);
        for (ZeSpectrumTool *tool : {aggregate.leftTool(), aggregate.rightTool()}) {
            tool->setBusType(1, 0);
            tool->setModes(true, false);
            tool->setPartialCount(1024);
        }
        writeEarCurve(aggregate.leftTool(), {0.5, 0.125, 0.5, 0.2, 0.6});
        writeEarCurve(aggregate.rightTool(), {0.45, 0.2, 1.0, 0.0, 0.0});
        ZeSpectrumPhaseRendererProcess renderer;
        aggregate.setFrameCount(1024);
        renderer.setFrameSize(2048);
        renderer.setOversampling(4);
        aggregate.addSource(&synth, true, 0);
        renderer.addSource(&aggregate, false, 0);

        for (int i = 0; i < 64; ++i) { // past the start-up
            sys.tick();
            renderer.process();
        }
        std::vector<double> blocks;
        blocks.reserve(1 << 20);
        for (auto _ : state) {
            const double start = threadSeconds();
            sys.tick();
            if (chain) {
                benchmark::DoNotOptimize(renderer.process());
                benchmark::DoNotOptimize(renderer.outputBuffer()->channel(1)[kBlock - 1]);
            } else {
                benchmark::DoNotOptimize(synth.process());
            }
            if (blocks.size() < blocks.capacity())
                blocks.push_back(threadSeconds() - start);
        }
        report(state, blocks);
        // That the chain sounds at all: the level of the last block.
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i)
            sum += double(renderer.outputBuffer()->channel(0)[i]) * renderer.outputBuffer()->channel(0)[i];
        state.counters["last_block_rms"] = chain ? std::sqrt(sum / kBlock) : 0.0;
        renderer.removeAllSources(-1);
        aggregate.removeAllSources(-1);
    }
}
BENCHMARK(BM_SynthChainBlock)->ArgNames({"chain"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
