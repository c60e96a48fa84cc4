// Cost of the phase vocoder as the live chain runs it: per ear and 512-frame
// block one analysis and one resynthesis at N 2048, oversampling 4. With
// FFTW available, the same work with FFTW's transforms and the old per-bin
// arithmetic in double runs alongside, as do FFTW's complex and real
// transforms, and the ratios (medians over the repetitions) are printed at
// the end. Argument baseline:1 runs the SSE2 code even where AVX2 exists.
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
#include "bench/block_times.h"

#ifdef ULMI_HAVE_FFTW
#include <fftw3.h>
#endif

#include <time.h>

namespace {

constexpr int kN = 2048;
constexpr int kOsamp = 4;
// 2048 / 4 = 512 samples, the same as kBlock, so each block completes exactly one analysis frame
// and one synthesis frame. With another block size the cost per block would vary from call to
// call.
constexpr int kHop = kN / kOsamp;
constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
// 1e6 * 512 / 44100 is about 11610 microseconds.
constexpr double kBudgetUs = 1e6 * kBlock / kRate; // real time of one block

// Ten seconds of a music-like test signal: a few tones and some noise.
const std::vector<float> &testSignal()
{
    // Built on the first call and shared afterwards, so the benchmarks read the same 441000
    // samples. Call it before a timed loop, as the callers do, to keep the construction out of the
    // timing.
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kRate * 10));
        uint32_t seed = 1;
        for (size_t i = 0; i < v.size(); ++i) {
            // A linear congruential generator that relies on unsigned wrap-around. The fixed start
            // value gives the same noise in every run.
            seed = seed * 1664525u + 1013904223u;
            const double t = double(i) / kRate;
            // The shift drops the low bits, the least random ones of such a generator. The
            // remaining 24 bits map to 0 up to just below 1, so the noise stays within 0.025
            // either way and the sum below 0.625.
            v[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1375.5 * t)
                         + 0.1 * std::sin(2 * M_PI * 6210.0 * t)
                         + 0.05 * (double(seed >> 8) / double(1u << 24) - 0.5));
        }
        return v;
    }();
    return x;
}

// Switches to the baseline code for one benchmark's lifetime.
struct BaselineScope
{
    // What fftUseBaseline returned on entry, handed back to it by the destructor. The setting lies
    // outside the benchmark, so without this it would carry over into the next one.
    bool was;
    // arg is the position of the baseline flag among the benchmark's arguments: 0 for most, 1 for
    // BM_FftVsFftw, whose first argument selects the transform.
    explicit BaselineScope(const benchmark::State &state, int arg = 0) : was(fftUseBaseline(state.range(arg) != 0)) {}
    ~BaselineScope() { fftUseBaseline(was); }
};

void BM_Block(benchmark::State &state)
{
    const BaselineScope scope(state);
    const std::vector<float> &x = testSignal();
    ZeSpectrumAnalyse analyse;
    auto render = std::make_unique<ZeSpectrumPhaseRenderer>();
    render->init(kN, -1, kRate);
    render->setOversampling(kOsamp);
    // One partial for each of the 1024 bins, 44100 / 2048 = 21.53 Hz apart. The analysis fills
    // this frame and the renderer reads it in the same pass.
    ZeSpectrum frame(kN / 2, 0.0, kRate / kN);
    std::vector<float> out(kBlock);
    size_t pos = 0;
    for (auto _ : state) {
        analyse.analyse(kBlock, kN, kOsamp, float(kRate), x.data() + pos, &frame);
        render->render(&frame, out.data(), kRate, kBlock);
        benchmark::DoNotOptimize(out.data());
        // Moves on only if another whole block fits. The last start is 860 * 512 = 440320; from
        // there 440320 + 1024 exceeds 441000, so the position returns to 0 after 861 blocks.
        pos = pos + 2 * kBlock <= x.size() ? pos + kBlock : 0;
    }
}
BENCHMARK(BM_Block)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Transforms run in batches on separate buffers, so the pause to refill
// them costs little against the transforms themselves.
constexpr int kFftBatch = 16;

void BM_Fft(benchmark::State &state)
{
    const BaselineScope scope(state);
    // Sixteen buffers of 2048 complex values, each stored as two floats: 65536 floats, well within
    // the test signal.
    std::vector<float> bufs(size_t(2 * kN * kFftBatch));
    const std::vector<float> &x = testSignal();
    fftPrepare();
    for (auto _ : state) {
        state.PauseTiming();
        // The transform works in place, so without the refill each pass would transform the result
        // of the one before.
        std::copy(x.begin(), x.begin() + long(bufs.size()), bufs.begin());
        state.ResumeTiming();
        for (int b = 0; b < kFftBatch; ++b)
            fft(bufs.data() + 2 * kN * b, kN, -1);
        benchmark::DoNotOptimize(bufs.data());
    }
    // The reported time is that of a whole batch. The item count gives the rate per transform, and
    // main divides by kFftBatch for its summary.
    state.SetItemsProcessed(state.iterations() * kFftBatch);
}
BENCHMARK(BM_Fft)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The real-input transform of the analysis: N samples to N/2 + 1 bins.
void BM_FftReal(benchmark::State &state)
{
    const BaselineScope scope(state);
    const std::vector<float> &x = testSignal();
    // N/2 + 1 = 1025 complex bins take 2050 floats, hence kN + 2 for each transform. Input and
    // output are separate, so this loop needs no refill and no pause.
    std::vector<float> out(size_t((kN + 2) * kFftBatch));
    fftPrepare();
    for (auto _ : state) {
        for (int b = 0; b < kFftBatch; ++b)
            fftReal(x.data() + kN * b, out.data() + (kN + 2) * b, kN);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFftBatch);
}
BENCHMARK(BM_FftReal)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef ULMI_HAVE_FFTW

// The same pipeline with FFTW doing the transforms: same windowing, FIFO,
// per-bin phase arithmetic and overlap-add as the system's own classes.
struct ReferenceVocoder
{
    std::vector<double> window = std::vector<double>(kN);
    // Phase of each bin in the previous frame. The frequency estimate comes from the difference
    // between two frames, so this has to persist between calls.
    std::vector<double> lastPhase = std::vector<double>(kN / 2);
    std::vector<float> inputFifo = std::vector<float>(kN);
    // Running synthesis phase of each bin, carried from frame to frame so that successive frames
    // join without phase jumps.
    std::vector<double> phaseSum = std::vector<double>(kN / 2 + 1);
    // Only the first kN values are ever added to. The upper half stays zero and supplies the zeros
    // that the shift in render moves in.
    std::vector<float> accumulator = std::vector<float>(2 * kN);
    std::vector<float> outputFifo = std::vector<float>(kHop);
    fftwf_complex *buf = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;
    // The FIFO starts as if 1536 zeros had already arrived, so the first frame is complete after a
    // single hop of 512 samples.
    int inRover = kN - kHop;
    int outRover = 0;

    ReferenceVocoder()
    {
        buf = fftwf_alloc_complex(kN);
        // Planning with FFTW_MEASURE overwrites the arrays, so it has to happen before buf holds
        // data. Both plans work in place on buf.
        forward = fftwf_plan_dft_1d(kN, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
        inverse = fftwf_plan_dft_1d(kN, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
        // A periodic Hann window: 0 at i = 0 and 1 at i = 1024. Four copies shifted by kHop add up
        // to the constant 2, which the scaling in render depends on.
        for (int i = 0; i < kN; ++i)
            window[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kN);
    }
    ~ReferenceVocoder()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(buf);
    }

    // Accepts any n and keeps incomplete input for the next call. out changes only when a frame
    // completes: an n that completes several leaves just the last one, and one that completes none
    // leaves out as it was.
    void analyse(const float *input, int n, ZeSpectrum::Partial *out)
    {
        // expect is the phase advance per bin number over one hop, 2 pi * 512 / 2048 = pi / 2. A
        // tone exactly on bin k advances by k times that.
        const double freqPerBin = kRate / kN, expect = 2.0 * M_PI * kHop / kN;
        // Works out to 1/512. The window sums to 1024 and a real tone puts half its amplitude in
        // the positive bin, so amplitude A appears as 512 A. Bin 0 has no mirror image and
        // therefore gets half the factor.
        const double ampScale = 2.0 * (1.0 / (kN * 0.5));
        int done = 0;
        while (done < n) {
            const int m = std::min(n - done, kN - inRover);
            for (int i = 0; i < m; ++i) {
                const float v = input[done + i];
                // A single NaN or infinity would reach every bin of the four frames the sample
                // takes part in, so it is replaced by silence on entry.
                inputFifo[size_t(inRover + i)] = std::isfinite(v) ? v : 0.0f;
            }
            inRover += m;
            done += m;
            if (inRover < kN)
                continue;
            // Room for one more hop. The older 1536 samples are moved to the front at the end of
            // this pass, after the window has read them.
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
                // The values on the axes are set directly. With im = -0.0 and a negative re this
                // gives +pi, where atan2 would give -pi.
                if (im == 0.0)
                    phase = re < 0.0 ? M_PI : 0.0;
                else if (re == 0.0)
                    phase = im > 0.0 ? M_PI / 2.0 : -M_PI / 2.0;
                else
                    phase = std::atan2(im, re);
                double d = phase - lastPhase[size_t(k)];
                lastPhase[size_t(k)] = phase;
                d -= k * expect;
                // Wraps the deviation into -pi to pi by removing the nearest even multiple of pi.
                // For d = 4.0, d / pi is 1.27, q becomes 1 and then 2, and d ends at 4.0 - 6.28 =
                // -2.28. A negative d is handled in mirror image.
                int q = int(std::trunc(d * (1.0 / M_PI)));
                q = q >= 0 ? q + (q & 1) : q - (q & 1);
                d -= M_PI * q;
                out[k].amplitude = float(amplitude);
                // Turns the deviation into bins and then Hz: d = pi / 2 gives 4 * 0.25 = 1 bin, or
                // 21.53 Hz above the bin's centre. The largest deviation, pi, is two bins.
                out[k].frequency = float(kOsamp * d * (1.0 / (2.0 * M_PI)) * freqPerBin + k * freqPerBin);
            }
            std::memmove(inputFifo.data(), inputFifo.data() + kHop, sizeof(float) * (kN - kHop));
        }
    }

    // Hands out samples finished earlier and synthesizes the next hop when these run out. With n =
    // 512 the frame p is used only after the last sample is written, so the output lags one hop
    // and the first block is silent.
    void render(const ZeSpectrum::Partial *p, float *output, int n)
    {
        const double freqPerBin = kRate / kN, expect = 2.0 * M_PI * kHop / kN;
        // The inverse of the analysis: a partial one bin width (21.53 Hz) off its centre adds pi /
        // 2 per hop to the expected advance.
        const double binToPhase = (1.0 / freqPerBin) * 2.0 * M_PI * (1.0 / kOsamp);
        for (int i = 0; i < n; ++i) {
            output[i] = outputFifo[size_t(outRover)];
            if (++outRover < kHop)
                continue;
            outRover = 0;
            for (int k = 0; k < kN / 2; ++k) {
                const float a = p[k].amplitude, f = p[k].frequency;
                // Such a partial becomes silent and its phase sum stays untouched. A NaN added to
                // the sum would never leave it again.
                if (!std::isfinite(a) || !std::isfinite(f)) {
                    buf[k][0] = buf[k][1] = 0.0f;
                    continue;
                }
                const double magnitude = double(float(a * float(kN))) * 0.5;
                double phase = phaseSum[size_t(k)] + (double(f) - k * freqPerBin) * binToPhase + k * expect;
                // Removes whole turns so that the sum stays small and keeps its precision: a phase
                // of 7.0 becomes 7.0 - 6.28 = 0.72.
                phase -= 2.0 * M_PI * std::nearbyint(phase * (1.0 / (2.0 * M_PI)));
                phaseSum[size_t(k)] = phase;
                buf[k][0] = float(magnitude * std::cos(phase));
                buf[k][1] = float(magnitude * std::sin(phase));
            }
            // The in-place inverse left samples of the previous frame here. With the upper half
            // cleared, the real part of the result alone carries the signal.
            for (int k = kN / 2; k < kN; ++k)
                buf[k][0] = buf[k][1] = 0.0f;
            fftwf_execute(inverse);
            // 1/4096. A partial of amplitude a enters at 1024 a, FFTW's inverse does not
            // normalize, and the doubled windows overlap to 4, so 1024 * 4 / 4096 gives a back.
            const double outScale = 1.0 / (double(kOsamp) * (kN / 2));
            for (int k = 0; k < kN; ++k)
                accumulator[size_t(k)] = float(double(accumulator[size_t(k)]) + 2.0 * window[size_t(k)] * double(buf[k][0]) * outScale);
            // These first kHop samples have received their share from all four overlapping frames
            // and are final. Copy them out before the shift below overwrites them.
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
        // Steps through the signal just as BM_Block does, so both pipelines see the same blocks in
        // the same order.
        pos = pos + 2 * kBlock <= x.size() ? pos + kBlock : 0;
    }
}
BENCHMARK(BM_BlockFftwReference)->Unit(benchmark::kMicrosecond);

void BM_FftFftwReference(benchmark::State &state)
{
    fftwf_complex *buf = fftwf_alloc_complex(size_t(kN * kFftBatch));
    // The plan is made before the buffer is filled, since FFTW_MEASURE overwrites it. The plan is
    // an in-place one, so input and output have to be the same pointer when it is run on the other
    // buffers.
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

void BM_FftRealFftwReference(benchmark::State &state)
{
    float *in = fftwf_alloc_real(size_t(kN * kFftBatch));
    // Each output padded to a 32-byte multiple: the plan expects the
    // alignment of the arrays it was made for.
    constexpr int kStride = kN / 2 + 4;
    // 1028 complex values of 8 bytes are 8224 bytes, 257 * 32. The 1025 bins actually needed would
    // give 8200, which is no multiple of 32.
    fftwf_complex *out = fftwf_alloc_complex(size_t(kStride * kFftBatch));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kN, in, out, FFTW_MEASURE);
    const std::vector<float> &x = testSignal();
    // Has to follow the planning, which overwrites in. Once is enough, because FFTW's out-of-place
    // real transform leaves its input intact.
    std::memcpy(in, x.data(), sizeof(float) * kN * kFftBatch);
    for (auto _ : state) {
        for (int b = 0; b < kFftBatch; ++b)
            fftwf_execute_dft_r2c(plan, in + kN * b, out + kStride * b);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kFftBatch);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftRealFftwReference)->Unit(benchmark::kMicrosecond);


// Takes a copy, so the caller's order survives. For an even count it returns the upper of the two
// middle values, unlike the lookup in main, which averages them.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Ours and FFTW's transform of the same data, batch after batch in
// alternation, each timed by this thread's processor time: the ratio of
// the two comes from one stretch of time, so a change of load affects
// both sides alike. Arguments: real (0 complex 2048, 1 real 2048), baseline.
void BM_FftVsFftw(benchmark::State &state)
{
    const bool real = state.range(0) != 0;
    const BaselineScope scope(state, 1);
    const std::vector<float> &x = testSignal();
    constexpr int kStride = 2 * kN + 8; // floats per buffer, a 32-byte multiple
    // Each buffer serves both modes. The complex transform uses 4096 floats in place; the real one
    // reads the first 2048 and writes its 2050 from float 2048 on, ending at 4098 of 4104.
    float *ours = fftwf_alloc_real(size_t(kStride * kFftBatch));
    float *theirs = fftwf_alloc_real(size_t(kStride * kFftBatch));
    fftwf_plan plan = real ? fftwf_plan_dft_r2c_1d(kN, theirs, reinterpret_cast<fftwf_complex *>(theirs + kN), FFTW_MEASURE)
                           : fftwf_plan_dft_1d(kN, reinterpret_cast<fftwf_complex *>(theirs),
                                               reinterpret_cast<fftwf_complex *>(theirs), FFTW_FORWARD, FFTW_MEASURE);
    fftPrepare();
    std::vector<double> tOurs, tTheirs, ratios;
    for (auto _ : state) {
        state.PauseTiming();
        for (int b = 0; b < kFftBatch; ++b) {
            // Both sides get the same samples, and they need them again in every pass because the
            // transforms write into these buffers.
            std::memcpy(ours + kStride * b, x.data() + 2 * kN * b, sizeof(float) * 2 * kN);
            std::memcpy(theirs + kStride * b, x.data() + 2 * kN * b, sizeof(float) * 2 * kN);
        }
        state.ResumeTiming();
        const double t0 = threadSeconds();
        for (int b = 0; b < kFftBatch; ++b) {
            if (real)
                fftReal(ours + kStride * b, ours + kStride * b + kN, kN);
            else
                fft(ours + kStride * b, kN, -1);
        }
        const double t1 = threadSeconds();
        for (int b = 0; b < kFftBatch; ++b) {
            float *p = theirs + kStride * b;
            if (real)
                fftwf_execute_dft_r2c(plan, p, reinterpret_cast<fftwf_complex *>(p + kN));
            else
                fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex *>(p), reinterpret_cast<fftwf_complex *>(p));
        }
        const double t2 = threadSeconds();
        benchmark::DoNotOptimize(ours);
        benchmark::DoNotOptimize(theirs);
        // Seconds per transform. The time the framework itself reports covers both sides together,
        // so the counters below are the result to read.
        tOurs.push_back((t1 - t0) / kFftBatch);
        tTheirs.push_back((t2 - t1) / kFftBatch);
        // Guards the division when the clock did not advance over the second batch. Such a pass
        // contributes no ratio.
        if (t2 > t1)
            ratios.push_back((t1 - t0) / (t2 - t1));
    }
    state.counters["ours_us"] = median(tOurs) * 1e6;
    state.counters["fftw_us"] = median(tTheirs) * 1e6;
    // The median of the ratios of single passes, so it need not equal ours_us divided by fftw_us.
    state.counters["ratio"] = median(ratios);
    fftwf_destroy_plan(plan);
    fftwf_free(ours);
    fftwf_free(theirs);
}
BENCHMARK(BM_FftVsFftw)
    ->ArgNames({"real", "baseline"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

#endif

// Console output as usual, keeping every repetition's time per benchmark
// (name with arguments) for the summary, which uses their median.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by the run name including arguments, such as "BM_Fft/baseline:0". Repetitions of one
    // benchmark share a key and collect in one vector.
    std::map<std::string, std::vector<double>> micros;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            // Converts from the benchmark's own unit to microseconds. The multiplier is units per
            // second, so microseconds stay as they are and milliseconds are multiplied by 1000.
            const double us = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            // With only the aggregates shown, their median stands for the runs.
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                micros[r.run_name.str()].push_back(us);
        }
        // Passes on all runs, including the failed ones left out above, so the console still shows
        // their errors.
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

    // Returns -1 for a benchmark that did not run, for instance when filtered out or built without
    // FFTW. Division by kFftBatch keeps it negative, so the tests for > 0 below drop the lines
    // that lack a figure.
    auto value = [&](const char *name) {
        auto it = reporter.micros.find(name);
        if (it == reporter.micros.end() || it->second.empty())
            return -1.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    std::printf("\nMedians of the repetitions. Block budget at %.0f Hz: %.1f us per %d frames\n", kRate, kBudgetUs,
                kBlock);
    const double fftRef = value("BM_FftFftwReference") / kFftBatch;
    const double realRef = value("BM_FftRealFftwReference") / kFftBatch;
    const double blockRef = value("BM_BlockFftwReference");
    for (const char *variant : {"0", "1"}) {
        // Has to match the run name exactly. Renaming the argument, or adding an option that
        // extends the name, such as a fixed iteration count, would make the lookup fail and the
        // summary line disappear.
        const std::string tag = std::string("/baseline:") + variant;
        const char *label = variant[0] == '0' ? "chosen vectors" : "SSE2 baseline";
        const double block = value(("BM_Block" + tag).c_str());
        const double fftOurs = value(("BM_Fft" + tag).c_str()) / kFftBatch;
        const double realOurs = value(("BM_FftReal" + tag).c_str()) / kFftBatch;
        if (block > 0)
            std::printf("[%s] block, one channel: %.2f us = %.3f %% of the budget (both ears %.3f %%)\n", label, block,
                        100.0 * block / kBudgetUs, 200.0 * block / kBudgetUs);
        // Below 1 means that the project's own code took less time than the reference.
        if (block > 0 && blockRef > 0)
            std::printf("[%s] block ours / FFTW reference pipeline: %.2f (%.2f us / %.2f us)\n", label, block / blockRef,
                        block, blockRef);
        if (fftOurs > 0 && fftRef > 0)
            std::printf("[%s] complex fft %d ours / FFTW: %.2f (%.2f us / %.2f us)\n", label, kN, fftOurs / fftRef,
                        fftOurs, fftRef);
        if (realOurs > 0 && realRef > 0)
            std::printf("[%s] real fft %d ours / FFTW r2c: %.2f (%.2f us / %.2f us)\n", label, kN, realOurs / realRef,
                        realOurs, realRef);
    }
    benchmark::Shutdown();
    return 0;
}
