#include "spectral/ZeFft.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr int kTableBits = 13;
constexpr int kTableSize = 1 << kTableBits; // largest size served from the tables

// cos and sin of 2*pi*m / kTableSize for m < kTableSize / 2, rounded once
// from double, and the bit reversal of every index in kTableBits bits.
struct FftTables
{
    float cosine[kTableSize / 2];
    float sine[kTableSize / 2];
    uint16_t reversed[kTableSize];

    FftTables()
    {
        const double step = 2.0 * M_PI / double(kTableSize);
        for (int m = 0; m < kTableSize / 2; ++m) {
            cosine[m] = float(std::cos(step * m));
            sine[m] = float(std::sin(step * m));
        }
        for (int i = 0; i < kTableSize; ++i) {
            int r = 0;
            for (int b = 0; b < kTableBits; ++b)
                r |= ((i >> b) & 1) << (kTableBits - 1 - b);
            reversed[i] = uint16_t(r);
        }
    }
};

const FftTables &tables()
{
    static const FftTables t;
    return t;
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The transform in its plain form, for sizes beyond the tables; the twiddle
// recurrence runs in double so it does not drift over long stages.
void fftRecurrence(float *buffer, int N, int sign)
{
    const int n2 = 2 * N;
    for (int i = 2; i < n2 - 2; i += 2) {
        int j = 0;
        for (int b = 2; b < n2; b <<= 1) {
            if (i & b)
                ++j;
            j <<= 1;
        }
        if (i < j) {
            std::swap(buffer[i], buffer[j]);
            std::swap(buffer[i + 1], buffer[j + 1]);
        }
    }
    const int stages = int(std::log(double(N)) / std::log(2.0) + 0.5);
    for (int k = 0, le = 2; k < stages; ++k) {
        le <<= 1;
        const int le2 = le >> 1;
        double ur = 1.0, ui = 0.0;
        const double arg = M_PI / (le2 >> 1);
        const double wr = std::cos(arg);
        const double wi = (sign < 0 ? -1.0 : 1.0) * std::sin(arg);
        for (int j = 0; j < le2; j += 2) {
            const float fr = float(ur), fi = float(ui);
            for (int i = j; i < n2; i += le) {
                float *p1 = buffer + i;
                float *p2 = p1 + le2;
                const float tr = p2[0] * fr - p2[1] * fi;
                const float ti = p2[0] * fi + p2[1] * fr;
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
            const double t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
}

} // namespace

void fftPrepare()
{
    (void)tables();
}

void fft(float *buffer, int N, int sign)
{
    if (!buffer || !isPowerOfTwo(N) || N < 2)
        return;
    if (N > kTableSize) {
        fftRecurrence(buffer, N, sign);
        return;
    }
    const FftTables &t = tables();
    int bits = 0;
    while ((1 << bits) < N)
        ++bits;

    // Bit-reversal permutation of the complex elements.
    const int shift = kTableBits - bits;
    for (int i = 1; i < N - 1; ++i) {
        const int j = t.reversed[i] >> shift;
        if (i < j) {
            std::swap(buffer[2 * i], buffer[2 * j]);
            std::swap(buffer[2 * i + 1], buffer[2 * j + 1]);
        }
    }

    const float s = sign < 0 ? -1.0f : 1.0f;
    int h = 1; // half the butterfly span, in complex elements
    if (bits == 1) {
        const float r0 = buffer[0], i0 = buffer[1];
        buffer[0] = r0 + buffer[2];
        buffer[1] = i0 + buffer[3];
        buffer[2] = r0 - buffer[2];
        buffer[3] = i0 - buffer[3];
        return;
    }

    // The first two stages need no multiplication: twiddles 1 and s*i.
    for (float *p = buffer; p < buffer + 2 * N; p += 8) {
        const float ar = p[0] + p[2], ai = p[1] + p[3];
        const float br = p[0] - p[2], bi = p[1] - p[3];
        const float cr = p[4] + p[6], ci = p[5] + p[7];
        const float dr0 = p[4] - p[6], di0 = p[5] - p[7];
        // d * (s i) = (-s di, s dr)
        const float dr = -s * di0, di = s * dr0;
        p[0] = ar + cr;
        p[1] = ai + ci;
        p[4] = ar - cr;
        p[5] = ai - ci;
        p[2] = br + dr;
        p[3] = bi + di;
        p[6] = br - dr;
        p[7] = bi - di;
    }
    h = 4;

    // Remaining stages in pairs (spans h and 2h) so each pass over the data
    // does two stages; a final single stage when the count is odd.
    while (4 * h <= N) {
        const int stride1 = kTableSize / (2 * h);
        const int stride2 = kTableSize / (4 * h);
        for (int base = 0; base < N; base += 4 * h) {
            float *p0 = buffer + 2 * base;
            float *p1 = p0 + 2 * h;
            float *p2 = p1 + 2 * h;
            float *p3 = p2 + 2 * h;
            for (int j = 0; j < h; ++j) {
                const float w1r = t.cosine[j * stride1], w1i = s * t.sine[j * stride1];
                const float w2r = t.cosine[j * stride2], w2i = s * t.sine[j * stride2];
                const int o = 2 * j;
                const float a0r = p0[o], a0i = p0[o + 1];
                const float a1r = p1[o], a1i = p1[o + 1];
                const float a2r = p2[o], a2i = p2[o + 1];
                const float a3r = p3[o], a3i = p3[o + 1];
                const float b1r = a1r * w1r - a1i * w1i, b1i = a1r * w1i + a1i * w1r;
                const float b3r = a3r * w1r - a3i * w1i, b3i = a3r * w1i + a3i * w1r;
                const float e0r = a0r + b1r, e0i = a0i + b1i;
                const float e1r = a0r - b1r, e1i = a0i - b1i;
                const float e2r = a2r + b3r, e2i = a2i + b3i;
                const float e3r = a2r - b3r, e3i = a2i - b3i;
                const float c2r = e2r * w2r - e2i * w2i, c2i = e2r * w2i + e2i * w2r;
                const float g3r = e3r * w2r - e3i * w2i, g3i = e3r * w2i + e3i * w2r;
                // times s*i for the second half of the wider span
                const float c3r = -s * g3i, c3i = s * g3r;
                p0[o] = e0r + c2r;
                p0[o + 1] = e0i + c2i;
                p2[o] = e0r - c2r;
                p2[o + 1] = e0i - c2i;
                p1[o] = e1r + c3r;
                p1[o + 1] = e1i + c3i;
                p3[o] = e1r - c3r;
                p3[o + 1] = e1i - c3i;
            }
        }
        h *= 4;
    }
    if (h < N) {
        const int stride = kTableSize / (2 * h);
        for (int base = 0; base < N; base += 2 * h) {
            float *p0 = buffer + 2 * base;
            float *p1 = p0 + 2 * h;
            for (int j = 0; j < h; ++j) {
                const float wr = t.cosine[j * stride], wi = s * t.sine[j * stride];
                const int o = 2 * j;
                const float br = p1[o] * wr - p1[o + 1] * wi;
                const float bi = p1[o] * wi + p1[o + 1] * wr;
                p1[o] = p0[o] - br;
                p1[o + 1] = p0[o + 1] - bi;
                p0[o] += br;
                p0[o + 1] += bi;
            }
        }
    }
}
