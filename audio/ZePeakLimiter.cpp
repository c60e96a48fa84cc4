#include "audio/ZePeakLimiter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
// Below this gap to unity the gain is unity again, so the sound after a
// limited moment passes untouched once more.
constexpr float kUnityGap = 1e-6f;
} // namespace

ZePeakLimiter::ZePeakLimiter() : m_ceiling(ceiling())
{
    setSampleRate(48000.0);
}

float ZePeakLimiter::ceiling()
{
    return float(std::pow(10.0, CeilingDb / 20.0));
}

void ZePeakLimiter::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate) || rate == m_rate)
        return;
    m_rate = rate;
    m_release = float(std::exp(-1.0 / (ReleaseSeconds * rate)));
}

void ZePeakLimiter::process(float *const *channels, int count, int frames)
{
    if (!channels || frames <= 0)
        return;
    count = std::clamp(count, 0, int(MaxChannels));
    const float top = m_ceiling;

    // One pass finds the block's peak and silences what is not a number.
    float peak = 0.0f;
    for (int c = 0; c < count; ++c) {
        float *x = channels[c];
        if (!x)
            continue;
        for (int i = 0; i < frames; ++i) {
            const float a = std::fabs(x[i]);
            const bool finite = a <= FLT_MAX;
            x[i] = finite ? x[i] : 0.0f;
            peak = std::max(peak, finite ? a : 0.0f);
        }
    }
    if (m_gap == 0.0f && peak <= top)
        return; // nothing to do: the block passes as it came

    // The gap to unity is what releases: kept as such, it shrinks by the
    // same factor every frame down to nothing, where 1 - gap in single
    // precision would stop short of unity.
    float gap = m_gap;
    for (int i = 0; i < frames; ++i) {
        float p = 0.0f;
        for (int c = 0; c < count; ++c)
            if (channels[c])
                p = std::max(p, std::fabs(channels[c][i]));
        gap *= m_release;
        if (gap < kUnityGap)
            gap = 0.0f;
        if (p > top)
            gap = std::max(gap, 1.0f - top / p);
        if (gap == 0.0f)
            continue;
        const float g = 1.0f - gap;
        for (int c = 0; c < count; ++c) {
            if (float *x = channels[c]) {
                // The product may round a hair above the ceiling.
                x[i] = std::clamp(x[i] * g, -top, top);
            }
        }
    }
    m_gap = gap;
}
