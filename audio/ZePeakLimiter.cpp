#include "audio/ZePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Below this gap to unity the gain is unity again, so the sound after a
// limited moment passes untouched once more.
constexpr float kUnityGap = 1e-6f;

typedef int32_t v4si __attribute__((vector_size(16)));
typedef float v4sf __attribute__((vector_size(16)));

inline v4sf load4(const float *p)
{
    v4sf v;
    std::memcpy(&v, p, 16);
    return v;
}

inline void store4(float *p, v4sf v)
{
    std::memcpy(p, &v, 16);
}

inline v4sf magnitude4(v4sf v)
{
    const v4si mask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    return (v4sf)((v4si)v & mask);
}

// The largest magnitude of x as the bits of a float. For magnitudes (sign
// cleared) the integer order of the bits is the order of the numbers, and
// infinity and NaN lie above every finite number, so one integer maximum in
// four lanes finds both the peak and whether anything is not finite.
uint32_t peakBits(const float *x, int n)
{
    const v4si magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    v4si m0 = {0, 0, 0, 0};
    v4si m1 = m0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        v4si a, b;
        std::memcpy(&a, x + i, 16);
        std::memcpy(&b, x + i + 4, 16);
        a &= magnitude;
        b &= magnitude;
        m0 = a > m0 ? a : m0;
        m1 = b > m1 ? b : m1;
    }
    m0 = m1 > m0 ? m1 : m0;
    int32_t m = std::max(std::max(m0[0], m0[1]), std::max(m0[2], m0[3]));
    for (; i < n; ++i) {
        int32_t a;
        std::memcpy(&a, x + i, 4);
        m = std::max(m, a & 0x7fffffff);
    }
    return uint32_t(m);
}

constexpr uint32_t kNotFiniteBits = 0x7f800000u;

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
    // Every channel counts, however many the caller has: the loudest of them
    // sets the gain of all. Null ones are skipped in each pass.
    float *const *x = channels;
    const int n = std::max(count, 0);
    const float top = m_ceiling;

    // The usual block: one pass over it finds its peak below the ceiling.
    uint32_t bits = 0;
    for (int c = 0; c < n; ++c) {
        if (!x[c])
            continue;
        uint32_t b = peakBits(x[c], frames);
        if (b >= kNotFiniteBits) {
            // Whatever is not a number is silence.
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite(x[c][i]))
                    x[c][i] = 0.0f;
            b = peakBits(x[c], frames);
        }
        bits = std::max(bits, b);
    }
    float peak;
    std::memcpy(&peak, &bits, 4);
    if (m_gap == 0.0f && peak <= top)
        return; // the block passes as it came

    // The gap to unity is what releases: kept as such, it shrinks by the
    // same factor every frame down to nothing, where 1 - gap in single
    // precision would stop short of unity. A frame needs at least the gap
    // that brings its peak to the ceiling; those needs do not depend on the
    // gain, so only the release itself runs frame after frame.
    constexpr int kChunk = 64; // a multiple of four
    alignas(16) float need[kChunk];
    alignas(16) float gain[kChunk];
    float gap = m_gap;
    const float release = m_release;
    const v4sf top4 = {top, top, top, top};
    const v4sf one4 = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4sf zero4 = {0.0f, 0.0f, 0.0f, 0.0f};
    const v4sf r1 = {release, release, release, release};
    const float release2 = release * release;
    const v4sf r2 = {release2, release2, release2, release2};
    const v4sf rPowers = {release, release2, release2 * release, release2 * release2};
    // Lanes moved up by one and by two, zeros coming in.
    const v4si shift1 = {0, 4, 5, 6};
    const v4si shift2 = {0, 1, 4, 5};
    for (int at = 0; at < frames; at += kChunk) {
        const int m = std::min(kChunk, frames - at);
        const int m4 = m & ~3;
        for (int i = 0; i < m4; i += 4) {
            v4sf p = zero4;
            for (int c = 0; c < n; ++c) {
                if (!x[c])
                    continue;
                const v4sf a = magnitude4(load4(x[c] + at + i));
                p = a > p ? a : p;
            }
            // Lanes at or below the ceiling divide by the ceiling instead.
            const v4si over = p > top4;
            const v4sf q = over ? p : top4;
            store4(need + i, over ? one4 - top4 / q : zero4);
        }
        for (int i = m4; i < m; ++i) {
            float p = 0.0f;
            for (int c = 0; c < n; ++c)
                if (x[c])
                    p = std::max(p, std::fabs(x[c][at + i]));
            need[i] = p > top ? 1.0f - top / p : 0.0f;
        }
        // gap[i] = max(gap[i - 1] * release, need[i]), four frames at a
        // time: within the four a scan in two steps, then what the frames
        // before carry in.
        for (int i = 0; i < m4; i += 4) {
            v4sf v = load4(need + i);
            const v4sf s1 = __builtin_shuffle(zero4, v, shift1) * r1;
            v = s1 > v ? s1 : v;
            const v4sf s2 = __builtin_shuffle(zero4, v, shift2) * r2;
            v = s2 > v ? s2 : v;
            const v4sf carry = v4sf{gap, gap, gap, gap} * rPowers;
            v = carry > v ? carry : v;
            gap = v[3];
            store4(gain + i, one4 - v);
        }
        for (int i = m4; i < m; ++i) {
            gap = std::max(gap * release, need[i]);
            gain[i] = 1.0f - gap;
        }
        if (gap < kUnityGap)
            gap = 0.0f;
        // A gain of 1 leaves a sample below the ceiling as it was; the
        // product may round a hair above the ceiling, hence the clamp.
        for (int c = 0; c < n; ++c) {
            if (!x[c])
                continue;
            float *y = x[c] + at;
            for (int i = 0; i < m4; i += 4) {
                v4sf v = load4(y + i) * load4(gain + i);
                v = v > top4 ? top4 : v;
                v = v < -top4 ? -top4 : v;
                store4(y + i, v);
            }
            for (int i = m4; i < m; ++i)
                y[i] = std::clamp(y[i] * gain[i], -top, top);
        }
    }
    m_gap = gap;
}
