#include "spectral/ZeSpectrumPhaseRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral/ZeSpectrum.h"

namespace {

bool isRenderableSize(int N)
{
    return N >= 4 && N <= ZeSpectrumPhaseRenderer::kMaxFrameSize && (N & (N - 1)) == 0;
}

} // namespace

ZeSpectrumPhaseRenderer::ZeSpectrumPhaseRenderer() = default;
ZeSpectrumPhaseRenderer::~ZeSpectrumPhaseRenderer() = default;

void ZeSpectrumPhaseRenderer::init(int N, int osamp, double sampleRate)
{
    m_sampleRate = sampleRate;
    if (osamp <= 0)
        osamp = m_lastOversampling > 0 ? m_lastOversampling : m_oversampling;
    m_oversampling = osamp;
    if (N <= 0)
        N = m_lastFrameSize;
    if (N > 0 && m_oversampling > 0 && isRenderableSize(N)) {
        buildWindow(N, m_oversampling);
        m_lastFrameSize = N;
        m_lastOversampling = m_oversampling;
    }
}

void ZeSpectrumPhaseRenderer::buildWindow(int N, int osamp)
{
    (void)osamp; // the window depends on N alone; osamp only marks the build
    if (!isRenderableSize(N))
        return;
    fftPrepare();
    for (int i = 0; i < N; ++i)
        m_window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N));
    m_rover = 0;
    std::fill_n(m_outputAccumulator, 2 * N, 0.0f);
    std::fill_n(m_phaseSum, N / 2 + 1, 0.0);
    std::fill_n(m_fftBuffer, 2 * kMaxFrameSize, 0.0f);
    std::fill_n(m_outputFifo, kMaxFrameSize, 0.0f);
}

void ZeSpectrumPhaseRenderer::render(const ZeSpectrum *frame, float *output, double sampleRate, int n)
{
    m_sampleRate = sampleRate;
    if (m_resetPending.exchange(false) && m_lastFrameSize != 0)
        std::fill_n(m_phaseSum, m_lastFrameSize / 2 + 1, 0.0);

    if (!frame || !frame->partials() || !output || n <= 0)
        return;
    const int count = frame->count();
    if (count < 2 || count > kMaxFrameSize / 2)
        return;
    const int N = 2 * count;
    // Sizes the FFT cannot take, or an oversampling without a hop, would
    // write out of bounds or divide by zero: refuse them like oversized ones.
    if (!isRenderableSize(N) || m_oversampling < 1 || N / m_oversampling < 1)
        return;

    if (N != m_lastFrameSize || m_oversampling != m_lastOversampling) {
        buildWindow(N, m_oversampling);
        m_lastFrameSize = N;
        m_lastOversampling = m_oversampling;
    }

    const int hop = N / m_oversampling;
    for (int i = 0; i < n; ++i) {
        output[i] = m_outputFifo[m_rover];
        if (++m_rover >= hop) {
            m_rover = 0;
            synthesiseHop(*frame, N, hop);
        }
    }
}

void ZeSpectrumPhaseRenderer::synthesiseHop(const ZeSpectrum &frame, int N, int hop)
{
    const int half = N / 2;
    const double freqPerBin = m_sampleRate / double(N);
    const double expect = 2.0 * M_PI * double(hop) / double(N);
    const double binToPhase = (1.0 / freqPerBin) * 2.0 * M_PI * (1.0 / double(m_oversampling));
    const float fN = float(N);
    const ZeSpectrum::Partial *p = frame.partials();

    for (int k = 0; k < half; ++k) {
        const float a = p[k].amplitude;
        const float f = p[k].frequency;
        if (!std::isfinite(a) || !std::isfinite(f)) {
            // A broken partial stays silent and leaves its phase alone, so
            // it cannot turn the channel into NaN until the next reset.
            m_fftBuffer[2 * k] = 0.0f;
            m_fftBuffer[2 * k + 1] = 0.0f;
            continue;
        }
        const double magnitude = double(float(a * fN)) * 0.5;
        const double d = (double(f) - double(k) * freqPerBin) * binToPhase + double(k) * expect;
        // Kept within -pi .. pi: an unbounded sum loses precision and slows
        // cos and sin after hours of playing.
        double phase = m_phaseSum[k] + d;
        phase -= 2.0 * M_PI * std::nearbyint(phase * (1.0 / (2.0 * M_PI)));
        m_phaseSum[k] = phase;
        m_fftBuffer[2 * k] = float(magnitude * std::cos(phase));
        m_fftBuffer[2 * k + 1] = float(magnitude * std::sin(phase));
    }
    std::fill(m_fftBuffer + 2 * half, m_fftBuffer + 2 * N, 0.0f);

    fft(m_fftBuffer, N, +1);

    const double outScale = 1.0 / (double(m_oversampling) * double(half));
    for (int k = 0; k < N; ++k)
        m_outputAccumulator[k] = float(double(m_outputAccumulator[k]) + 2.0 * m_window[k] * double(m_fftBuffer[2 * k]) * outScale);
    std::memcpy(m_outputFifo, m_outputAccumulator, sizeof(float) * size_t(hop));
    std::memmove(m_outputAccumulator, m_outputAccumulator + hop, sizeof(float) * size_t(N));
}
