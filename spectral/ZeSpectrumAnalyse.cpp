#include "spectral/ZeSpectrumAnalyse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral/ZeSpectrum.h"

ZeSpectrumAnalyse::ZeSpectrumAnalyse() = default;
ZeSpectrumAnalyse::~ZeSpectrumAnalyse() = default;

bool ZeSpectrumAnalyse::isValidFrameSize(int N)
{
    return N >= 4 && N <= 8192 && (N & (N - 1)) == 0;
}

void ZeSpectrumAnalyse::init(int N, int osamp, double sampleRate)
{
    m_sampleRate = sampleRate;
    if (!isValidFrameSize(N))
        return;
    bool rebuild = N != m_windowSize || osamp != m_windowOversampling;
    if (N != m_allocatedSize) {
        allocate(N);
        rebuild = true;
    }
    if (rebuild) {
        buildWindow(N, osamp);
        m_windowSize = N;
        m_windowOversampling = osamp;
    }
}

void ZeSpectrumAnalyse::allocate(int N)
{
    m_window.reset();
    m_lastPhase.reset();
    m_inputFifo.reset();
    m_fftBuffer.reset();
    m_allocatedSize = 0;
    if (N < 2)
        return;
    fftPrepare();
    m_window.reset(new double[size_t(N)]());
    m_lastPhase.reset(new double[size_t(N / 2)]());
    m_inputFifo.reset(new float[size_t(N)]());
    m_fftBuffer.reset(new float[size_t(2 * N)]());
    m_allocatedSize = N;
}

void ZeSpectrumAnalyse::buildWindow(int N, int osamp)
{
    (void)osamp; // the window depends on N alone; osamp only marks the build
    if (N != m_allocatedSize || !m_window)
        return;
    for (int i = 0; i < N; ++i)
        m_window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N));
    m_rover = 0;
    std::fill_n(m_inputFifo.get(), N, 0.0f);
    std::fill_n(m_lastPhase.get(), N / 2, 0.0);
}

void ZeSpectrumAnalyse::reset()
{
    m_rover = 0;
    if (m_allocatedSize > 0) {
        std::fill_n(m_inputFifo.get(), m_allocatedSize, 0.0f);
        std::fill_n(m_lastPhase.get(), m_allocatedSize / 2, 0.0);
    }
}

int ZeSpectrumAnalyse::analyse(int n, int N, int osamp, float sampleRate, const float *input, ZeSpectrum *output)
{
    if (osamp < 1 || osamp > 64)
        osamp = 4;
    // A size the FFT cannot take, or a hop of 0, would loop forever or
    // write out of bounds: run nothing.
    if (!isValidFrameSize(N) || N / osamp < 1)
        return 0;
    init(N, osamp, double(sampleRate));

    if (!output || !output->partials() || output->count() < 1)
        return output ? std::max(output->count(), 0) : 0;
    if (n <= 0 || !input)
        return std::max(n, 0);

    const int hop = N / osamp;
    const int latency = N - hop;
    if (m_rover == 0)
        m_rover = latency;

    float *fifo = m_inputFifo.get();
    int done = 0;
    while (done < n) {
        const int m = std::min(n - done, N - m_rover);
        for (int i = 0; i < m; ++i) {
            const float x = input[done + i];
            // One bad sample must not poison the phases until the next reset.
            fifo[m_rover + i] = std::isfinite(x) ? x : 0.0f;
        }
        m_rover += m;
        done += m;
        if (m_rover < N)
            continue;
        m_rover = latency;
        analyseFrame(N, osamp, output);
        std::memmove(fifo, fifo + hop, sizeof(float) * size_t(latency));
    }
    return n;
}

void ZeSpectrumAnalyse::analyseFrame(int N, int osamp, ZeSpectrum *output)
{
    const float *fifo = m_inputFifo.get();
    const double *window = m_window.get();
    float *buf = m_fftBuffer.get();
    for (int k = 0; k < N; ++k) {
        buf[2 * k] = float(double(fifo[k]) * window[k]);
        buf[2 * k + 1] = 0.0f;
    }
    fft(buf, N, -1);

    const double freqPerBin = m_sampleRate / double(N);
    const int hop = N / osamp;
    const double expect = 2.0 * M_PI * double(hop) / double(N);
    const double ampScale = 2.0 * (1.0 / (double(N) * 0.5));
    const int bins = std::min(N / 2, output->count());
    ZeSpectrum::Partial *out = output->partials();
    double *lastPhase = m_lastPhase.get();

    for (int k = 0; k < bins; ++k) {
        const double re = buf[2 * k];
        const double im = buf[2 * k + 1];
        // The DC bin has no mirror image among the negative frequencies, so
        // it counts once where every other bin counts twice.
        const double amplitude = std::sqrt(re * re + im * im) * (k == 0 ? 0.5 * ampScale : ampScale);
        // A purely real bin still keeps its sign: a negative one is at pi.
        double phase;
        if (im == 0.0)
            phase = re < 0.0 ? M_PI : 0.0;
        else if (re == 0.0)
            phase = im > 0.0 ? M_PI / 2.0 : -M_PI / 2.0;
        else
            phase = std::atan2(im, re);

        double d = phase - lastPhase[k];
        lastPhase[k] = phase;
        d -= double(k) * expect;
        // Bring the deviation back into -pi .. pi by whole turns: truncate
        // d / pi and step an odd result outwards to the next even number.
        int q = int(std::trunc(d * (1.0 / M_PI)));
        if (q >= 0)
            q += q & 1;
        else
            q -= q & 1;
        d -= M_PI * double(q);

        out[k].amplitude = float(amplitude);
        out[k].frequency = float(double(osamp) * d * (1.0 / (2.0 * M_PI)) * freqPerBin + double(k) * freqPerBin);
    }
}
