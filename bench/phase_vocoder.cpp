// Cost of the phase vocoder as the live chain runs it: per ear and 512-frame
// block one analysis and one resynthesis at N 2048, oversampling 4. With
// FFTW available, the same work with FFTW's transforms and the same per-bin
// arithmetic runs alongside, and the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "spectral/ZeFft.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumAnalyse.h"
#include "spectral/ZeSpectrumPhaseRenderer.h"

#ifdef ULMI_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

constexpr int kN = 2048;
constexpr int kOsamp = 4;
constexpr int kHop = kN / kOsamp;
constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr double kBudgetUs = 1e6 * kBlock / kRate; // real time of one block

// Ten seconds of a music-like test signal: a few tones and some noise.
const std::vector<float> &testSignal()
{
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kRate * 10));
        uint32_t seed = 1;
        for (size_t i = 0; i < v.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = double(i) / kRate;
            v[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1375.5 * t)
                         + 0.1 * std::sin(2 * M_PI * 6210.0 * t)
                         + 0.05 * (double(seed >> 8) / double(1u << 24) - 0.5));
        }
        return v;
    }();
    return x;
}

void BM_Block(benchmark::State &state)
{
    const std::vector<float> &x = testSignal();
    ZeSpectrumAnalyse analyse;
    auto render = std::make_unique<ZeSpectrumPhaseRenderer>();
    render->init(kN, -1, kRate);
    render->setOversampling(kOsamp);
    ZeSpectrum frame(kN / 2, 0.0, kRate / kN);
    std::vector<float> out(kBlock);
    size_t pos = 0;
    for (auto _ : state) {
        analyse.analyse(kBlock, kN, kOsamp, float(kRate), x.data() + pos, &frame);
        render->render(&frame, out.data(), kRate, kBlock);
        benchmark::DoNotOptimize(out.data());
        pos = pos + 2 * kBlock <= x.size() ? pos + kBlock : 0;
    }
}
BENCHMARK(BM_Block)->Unit(benchmark::kMicrosecond);

// Transforms run in batches on separate buffers, so the pause to refill
// them costs little against the transforms themselves.
constexpr int kFftBatch = 16;

void BM_Fft(benchmark::State &state)
{
    std::vector<float> bufs(size_t(2 * kN * kFftBatch));
    const std::vector<float> &x = testSignal();
    fftPrepare();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(x.begin(), x.begin() + long(bufs.size()), bufs.begin());
        state.ResumeTiming();
        for (int b = 0; b < kFftBatch; ++b)
            fft(bufs.data() + 2 * kN * b, kN, -1);
        benchmark::DoNotOptimize(bufs.data());
    }
    state.SetItemsProcessed(state.iterations() * kFftBatch);
}
BENCHMARK(BM_Fft)->Unit(benchmark::kMicrosecond);

#ifdef ULMI_HAVE_FFTW

// The same pipeline with FFTW doing the transforms: same windowing, FIFO,
// per-bin phase arithmetic and overlap-add as the system's own classes.
struct ReferenceVocoder
{
    std::vector<double> window = std::vector<double>(kN);
    std::vector<double> lastPhase = std::vector<double>(kN / 2);
    std::vector<float> inputFifo = std::vector<float>(kN);
    std::vector<double> phaseSum = std::vector<double>(kN / 2 + 1);
    std::vector<float> accumulator = std::vector<float>(2 * kN);
    std::vector<float> outputFifo = std::vector<float>(kHop);
    fftwf_complex *buf = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;
    int inRover = kN - kHop;
    int outRover = 0;

    ReferenceVocoder()
    {
        buf = fftwf_alloc_complex(kN);
        forward = fftwf_plan_dft_1d(kN, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
        inverse = fftwf_plan_dft_1d(kN, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
        for (int i = 0; i < kN; ++i)
            window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kN);
    }
    ~ReferenceVocoder()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(buf);
    }

    void analyse(const float *input, int n, ZeSpectrum::Partial *out)
    {
        const double freqPerBin = kRate / kN, expect = 2.0 * M_PI * kHop / kN;
        const double ampScale = 2.0 * (1.0 / (kN * 0.5));
        int done = 0;
        while (done < n) {
            const int m = std::min(n - done, kN - inRover);
            for (int i = 0; i < m; ++i) {
                const float v = input[done + i];
                inputFifo[size_t(inRover + i)] = std::isfinite(v) ? v : 0.0f;
            }
            inRover += m;
            done += m;
            if (inRover < kN)
                continue;
            inRover = kN - kHop;
            for (int k = 0; k < kN; ++k) {
                buf[k][0] = float(double(inputFifo[size_t(k)]) * window[size_t(k)]);
                buf[k][1] = 0.0f;
            }
            fftwf_execute(forward);
            for (int k = 0; k < kN / 2; ++k) {
                const double re = buf[k][0], im = buf[k][1];
                const double amplitude = std::sqrt(re * re + im * im) * (k == 0 ? 0.5 * ampScale : ampScale);
                double phase;
                if (im == 0.0)
                    phase = re < 0.0 ? M_PI : 0.0;
                else if (re == 0.0)
                    phase = im > 0.0 ? M_PI / 2.0 : -M_PI / 2.0;
                else
                    phase = std::atan2(im, re);
                double d = phase - lastPhase[size_t(k)];
                lastPhase[size_t(k)] = phase;
                d -= k * expect;
                int q = int(std::trunc(d * (1.0 / M_PI)));
                q = q >= 0 ? q + (q & 1) : q - (q & 1);
                d -= M_PI * q;
                out[k].amplitude = float(amplitude);
                out[k].frequency = float(kOsamp * d * (1.0 / (2.0 * M_PI)) * freqPerBin + k * freqPerBin);
            }
            std::memmove(inputFifo.data(), inputFifo.data() + kHop, sizeof(float) * (kN - kHop));
        }
    }

    void render(const ZeSpectrum::Partial *p, float *output, int n)
    {
        const double freqPerBin = kRate / kN, expect = 2.0 * M_PI * kHop / kN;
        const double binToPhase = (1.0 / freqPerBin) * 2.0 * M_PI * (1.0 / kOsamp);
        for (int i = 0; i < n; ++i) {
            output[i] = outputFifo[size_t(outRover)];
            if (++outRover < kHop)
                continue;
            outRover = 0;
            for (int k = 0; k < kN / 2; ++k) {
                const float a = p[k].amplitude, f = p[k].frequency;
                if (!std::isfinite(a) || !std::isfinite(f)) {
                    buf[k][0] = buf[k][1] = 0.0f;
                    continue;
                }
                const double magnitude = double(float(a * float(kN))) * 0.5;
                double phase = phaseSum[size_t(k)] + (double(f) - k * freqPerBin) * binToPhase + k * expect;
                phase -= 2.0 * M_PI * std::nearbyint(phase * (1.0 / (2.0 * M_PI)));
                phaseSum[size_t(k)] = phase;
                buf[k][0] = float(magnitude * std::cos(phase));
                buf[k][1] = float(magnitude * std::sin(phase));
            }
            for (int k = kN / 2; k < kN; ++k)
                buf[k][0] = buf[k][1] = 0.0f;
            fftwf_execute(inverse);
            const double outScale = 1.0 / (double(kOsamp) * (kN / 2));
            for (int k = 0; k < kN; ++k)
                accumulator[size_t(k)] = float(double(accumulator[size_t(k)]) + 2.0 * window[size_t(k)] * double(buf[k][0]) * outScale);
            std::memcpy(outputFifo.data(), accumulator.data(), sizeof(float) * kHop);
            std::memmove(accumulator.data(), accumulator.data() + kHop, sizeof(float) * kN);
        }
    }
};

void BM_BlockFftwReference(benchmark::State &state)
{
    const std::vector<float> &x = testSignal();
    ReferenceVocoder ref;
    std::vector<ZeSpectrum::Partial> frame(kN / 2);
    std::vector<float> out(kBlock);
    size_t pos = 0;
    for (auto _ : state) {
        ref.analyse(x.data() + pos, kBlock, frame.data());
        ref.render(frame.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        pos = pos + 2 * kBlock <= x.size() ? pos + kBlock : 0;
    }
}
BENCHMARK(BM_BlockFftwReference)->Unit(benchmark::kMicrosecond);

void BM_FftFftwReference(benchmark::State &state)
{
    fftwf_complex *buf = fftwf_alloc_complex(size_t(kN * kFftBatch));
    fftwf_plan plan = fftwf_plan_dft_1d(kN, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    const std::vector<float> &x = testSignal();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buf, x.data(), sizeof(float) * 2 * kN * kFftBatch);
        state.ResumeTiming();
        for (int b = 0; b < kFftBatch; ++b)
            fftwf_execute_dft(plan, buf + kN * b, buf + kN * b);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * kFftBatch);
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
}
BENCHMARK(BM_FftFftwReference)->Unit(benchmark::kMicrosecond);

#endif

// Console output as usual, keeping each benchmark's best time for the
// summary (with --benchmark_repetitions, the least disturbed run).
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> micros;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const double us = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                const std::string name = r.run_name.function_name;
                auto it = micros.find(name);
                if (it == micros.end() || us < it->second)
                    micros[name] = us;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto value = [&](const char *name) {
        auto it = reporter.micros.find(name);
        return it == reporter.micros.end() ? -1.0 : it->second;
    };
    const double block = value("BM_Block");
    const double fftOurs = value("BM_Fft") / kFftBatch;
    std::printf("\nBlock budget at %.0f Hz: %.1f us per %d frames\n", kRate, kBudgetUs, kBlock);
    if (block > 0)
        std::printf("block, one channel: %.2f us = %.3f %% of the budget (both ears %.3f %%)\n", block,
                    100.0 * block / kBudgetUs, 200.0 * block / kBudgetUs);
    const double blockRef = value("BM_BlockFftwReference");
    const double fftRef = value("BM_FftFftwReference") / kFftBatch;
    if (block > 0 && blockRef > 0)
        std::printf("block ours / FFTW reference: %.2f (%.2f us / %.2f us)\n", block / blockRef, block, blockRef);
    if (fftOurs > 0 && fftRef > 0)
        std::printf("fft %d ours / FFTW: %.2f (%.2f us / %.2f us)\n", kN, fftOurs / fftRef, fftOurs, fftRef);
    benchmark::Shutdown();
    return 0;
}
