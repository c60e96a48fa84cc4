// One 512-frame stereo block of the whole tinnitus process at 48 kHz, with
// nothing started (type 2) and with each source: the band generator (noise
// or Beep / Hum), the file player
// behind live analysis, and the synthesiser's place (silence until it
// exists). The noise generator runs too. Reported as the fraction of the
// block's real-time budget that one core spends on it, on average and for
// the 99th-percentile block. The output's peak limiter is timed on the same
// blocks, on its own, against the ear chain's block.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/TinnitusProcess.h"
#include "app/UlmiGenerator.h"
#include "audio/ZeAudioBuffer.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZePeakLimiter.h"
#include "audio/files/ZeAudioFilePlayer.h"
#include "core/QGuiValue.h"
#include "bench/block_times.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr double kBudgetSeconds = kBlock / kRate;

QString g_folder;

void put16(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

void put32(QByteArray &b, uint32_t v)
{
    put16(b, uint16_t(v & 0xffff));
    put16(b, uint16_t(v >> 16));
}

// Ten seconds of stereo music-like sound as a 16-bit WAV file.
QString musicFile()
{
    const QString path = QDir(g_folder).filePath(QStringLiteral("music.wav"));
    if (QFile::exists(path))
        return path;
    const uint32_t frames = uint32_t(kRate) * 10;
    QByteArray b;
    b.append("RIFF");
    put32(b, 36 + frames * 4);
    b.append("WAVEfmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 2);
    put32(b, uint32_t(kRate));
    put32(b, uint32_t(kRate) * 4);
    put16(b, 4);
    put16(b, 16);
    b.append("data");
    put32(b, frames * 4);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / kRate;
        const double v = 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 2750.0 * t)
                         + 0.05 * (double(seed >> 8) / double(1u << 24) - 0.5);
        const auto s = uint16_t(int16_t(std::lround(v * 32767.0)));
        put16(b, s);
        put16(b, s);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size())
        return QString();
    return path;
}

void BM_TinnitusProcessBlock(benchmark::State &state)
{
    const int source = int(state.range(0));
    const int type = int(state.range(1));
    ZeAudioSys sys(nullptr, false);
    sys.setSampleRate(kRate);
    sys.setBlockSize(kBlock);
    {
        auto *process = new TinnitusProcess;
        // Type 2: nothing started and no noise, the state the program waits in.
        process->valueById(TinnitusProcess::NoiseVolumeId)->setValue(type == 2 ? 0.0 : 0.1);
        process->valueById(TinnitusProcess::SourceId)->setValue(source);
        if (type == 2) {
        } else if (source == TinnitusProcess::GenerateSource) {
            process->generator()->valueById(UlmiGenerator::TypeId)->setValue(type);
            process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
        } else if (source == TinnitusProcess::PlayerSource) {
            const QString file = musicFile();
            if (file.isEmpty()) {
                state.SkipWithError("no music file");
                delete process;
                return;
            }
            process->player()->loadFile(file);
            process->player()->valueById(ZeAudioFilePlayer::LoopId)->setValue(1.0);
            process->player()->valueById(ZeAudioFilePlayer::PlayId)->setValue(1.0);
        }
        for (int i = 0; i < 64; ++i) { // past the start-up
            sys.tick();
            process->process();
        }
        std::vector<double> blocks;
        blocks.reserve(1 << 20);
        for (auto _ : state) {
            const double start = threadSeconds();
            sys.tick();
            benchmark::DoNotOptimize(process->process());
            benchmark::DoNotOptimize(process->outputBuffer()->channel(1)[kBlock - 1]);
            if (blocks.size() < blocks.capacity())
                blocks.push_back(threadSeconds() - start);
        }
        state.counters["budget_fraction"] = benchmark::Counter(
            double(state.iterations()) * kBudgetSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        reportBlockPercentiles(state, blocks, kBudgetSeconds);
        delete process;
    }
}
BENCHMARK(BM_TinnitusProcessBlock)
    ->ArgNames({"source", "type"})
    ->Args({0, 2})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMicrosecond);

// The median time of one block of the whole ear chain: the band generator's
// noise through both ear tools and the resynthesis, with the noise mixed.
double earChainBlockSeconds()
{
    ZeAudioSys sys(nullptr, false);
    sys.setSampleRate(kRate);
    sys.setBlockSize(kBlock);
    auto *process = new TinnitusProcess;
    process->valueById(TinnitusProcess::NoiseVolumeId)->setValue(0.1);
    process->generator()->valueById(UlmiGenerator::StartId)->setValue(1.0);
    for (int i = 0; i < 64; ++i) {
        sys.tick();
        process->process();
    }
    std::vector<double> blocks;
    for (int i = 0; i < 1000; ++i) {
        const double start = threadSeconds();
        sys.tick();
        process->process();
        blocks.push_back(threadSeconds() - start);
    }
    delete process;
    std::sort(blocks.begin(), blocks.end());
    return blocks[blocks.size() / 2];
}

// One 512-frame stereo block through the output's limiter: a signal that
// stays below the ceiling (the usual case: one pass that finds the peak) or
// noise at +12 dBFS that it holds down all the time.
void BM_OutputLimiterBlock(benchmark::State &state)
{
    const bool loud = state.range(0) != 0;
    const double chain = earChainBlockSeconds();
    constexpr int kVariants = 64;
    std::vector<float> source(size_t(kVariants) * 2 * kBlock);
    uint32_t seed = 7;
    for (float &v : source) {
        seed = seed * 1664525u + 1013904223u;
        v = float(double(seed) / 2147483648.0 - 1.0) * (loud ? 4.0f : 0.5f);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float *channels[2] = {left.data(), right.data()};
    ZePeakLimiter limiter;
    limiter.setSampleRate(kRate);
    std::vector<double> blocks;
    blocks.reserve(1 << 20);
    int variant = 0;
    for (auto _ : state) {
        const float *block = source.data() + size_t(variant) * 2 * kBlock;
        std::copy(block, block + kBlock, left.begin());
        std::copy(block + kBlock, block + 2 * kBlock, right.begin());
        variant = (variant + 1) % kVariants;
        const double start = threadSeconds();
        limiter.process(channels, 2, kBlock);
        const double took = threadSeconds() - start;
        benchmark::DoNotOptimize(left[kBlock - 1]);
        if (blocks.size() < blocks.capacity())
            blocks.push_back(took);
    }
    reportBlockPercentiles(state, blocks, kBudgetSeconds);
    std::sort(blocks.begin(), blocks.end());
    if (!blocks.empty() && chain > 0.0) {
        state.counters["ear_chain_us"] = chain * 1e6;
        state.counters["fraction_of_ear_chain"] = blocks[blocks.size() / 2] / chain;
    }
}
BENCHMARK(BM_OutputLimiterBlock)->ArgNames({"loud"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The process reads and writes its settings: keep the user's own apart.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    g_folder = dir.path();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path() + QStringLiteral("/settings"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
