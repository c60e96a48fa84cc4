// One 512-frame stereo block of the live ear chain, as the application runs
// it: analysis (N 2048 or 8192, oversampling 4) -> the tool of each ear
// with its curve -> resynthesis, at 44.1 kHz. Reported as the fraction of
// the block's real-time budget that one core spends on it, on average and
// for the 99th-percentile block (with N 8192 one block in four carries
// the whole frame's work). The second argument 1 runs the SSE2 baseline
// code even where AVX2 exists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/TinnitusEarTool.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"
#include "spectral/ZeFft.h"
#include "spectral/ZeSpectrumPhaseRendererProcess.h"
#include "spectral/ZeSpectrumRealProcessor.h"
#include "spectral/ZeSpectrumTool.h"
#include "spectral/ZeSpectrumToolAggregate.h"
#include "bench/block_times.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr double kBudgetSeconds = kBlock / kRate;

// Stereo music-like input: a few tones and some noise, precomputed.
class TestSignal : public ZeAudioProcess
{
public:
    TestSignal() : ZeAudioProcess(nullptr, nullptr)
    {
        setBusType(2, 0);
        m_samples.resize(size_t(kRate) * 4);
        uint32_t seed = 1;
        for (size_t i = 0; i < m_samples.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = double(i) / kRate;
            m_samples[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 2750.0 * t)
                                 + 0.05 * (double(seed >> 8) / double(1u << 24) - 0.5));
        }
    }

    bool process() override
    {
        if (!beginCycle())
            return hasOutput();
        ZeAudioBuffer *out = outputBuffer();
        const int frames = out->frameCount();
        for (int c = 0; c < out->channelCount(); ++c) {
            float *d = out->channel(c);
            for (int i = 0; i < frames; ++i)
                d[i] = m_samples[(m_position + size_t(i)) % m_samples.size()];
        }
        m_position = (m_position + size_t(frames)) % m_samples.size();
        return endCycle(true);
    }

private:
    std::vector<float> m_samples;
    size_t m_position = 0;
};

void BM_EarChainBlock(benchmark::State &state)
{
    const int N = int(state.range(0));
    const bool was = fftUseBaseline(state.range(1) != 0);
    ZeAudioSys sys(nullptr, false);
    sys.setSampleRate(kRate);
    sys.setBlockSize(kBlock);
    {
        TestSignal source;
        ZeSpectrumRealProcessor analysis;
        analysis.setFftSize(N);
        ZeSpectrumToolAggregate aggregate(true);
        for (ZeSpectrumTool *tool : {aggregate.leftTool(), aggregate.rightTool()}) {
            tool->setBusType(1, 0);
            tool->setModes(true, false);
            tool->setPartialCount(1024);
        }
        writeEarCurve(aggregate.leftTool(), {0.5, 0.125, 0.5, 0.2, 0.6});
        writeEarCurve(aggregate.rightTool(), {0.45, 0.2, 1.0, 0.0, 0.0});
        ZeSpectrumPhaseRendererProcess renderer;
        aggregate.setFrameCount(N / 2);
        renderer.setFrameSize(N);
        renderer.setOversampling(4);
        analysis.addSource(&source, false, 0);
        aggregate.addSource(&analysis, true, 0);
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
            benchmark::DoNotOptimize(renderer.process());
            benchmark::DoNotOptimize(renderer.outputBuffer()->channel(1)[kBlock - 1]);
            if (blocks.size() < blocks.capacity())
                blocks.push_back(threadSeconds() - start);
        }
        state.counters["budget_fraction"] = benchmark::Counter(
            double(state.iterations()) * kBudgetSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        reportBlockPercentiles(state, blocks, kBudgetSeconds);
        renderer.removeAllSources(-1);
        aggregate.removeAllSources(-1);
        analysis.removeAllSources(-1);
    }
    fftUseBaseline(was);
}
BENCHMARK(BM_EarChainBlock)
    ->ArgNames({"N", "baseline"})
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
