#include "spectral/ZeFft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr int kTableBits = 13;
constexpr int kTableSize = 1 << kTableBits; // largest size served from the tables

// Two complex values in one vector: re0, im0, re1, im1.
typedef float v4sf __attribute__((vector_size(16)));
typedef int v4si __attribute__((vector_size(16)));

inline v4sf load(const float *p)
{
    v4sf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float *p, v4sf v) { std::memcpy(p, &v, sizeof v); }

// The lanes of x in the order a, b, c, d.
template <int a, int b, int c, int d>
inline v4sf shuffle(v4sf x)
{
#if defined(__clang__)
    return __builtin_shufflevector(x, x, a, b, c, d);
#else
    return __builtin_shuffle(x, v4si{a, b, c, d});
#endif
}

inline v4sf swapParts(v4sf a) { return shuffle<1, 0, 3, 2>(a); }

// Twiddles for every butterfly span h (1 .. kTableSize / 2) at entries
// h .. 2h - 1: entry h + j holds cos(pi j / h) twice in `re` and
// (-sin, +sin)(pi j / h) in `im`, so that a * w = a * re + swap(a) * im * sign.
// Computed once in double and rounded once. Also the bit reversal of every
// index in kTableBits bits.
struct FftTables
{
    float re[kTableSize * 2];
    float im[kTableSize * 2];
    uint16_t reversed[kTableSize];

    FftTables()
    {
        re[0] = re[1] = im[0] = im[1] = 0.0f;
        for (int h = 1; h < kTableSize; h *= 2) {
            for (int j = 0; j < h; ++j) {
                const double a = M_PI * double(j) / double(h);
                const float c = float(std::cos(a)), sn = float(std::sin(a));
                re[2 * (h + j)] = re[2 * (h + j) + 1] = c;
                im[2 * (h + j)] = -sn;
                im[2 * (h + j) + 1] = sn;
            }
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

// a * w for two complex values, w from the tables at entry e.
inline v4sf twiddle(v4sf a, const FftTables &t, int e, v4sf sign)
{
    return a * load(t.re + 2 * e) + swapParts(a) * (load(t.im + 2 * e) * sign);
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
    if (!buffer || !isPowerOfTwo(N) || N < 2 || N > (1 << 24))
        return;
    if (N > kTableSize) {
        fftRecurrence(buffer, N, sign);
        return;
    }
    if (N == 2) {
        const float r0 = buffer[0], i0 = buffer[1];
        buffer[0] = r0 + buffer[2];
        buffer[1] = i0 + buffer[3];
        buffer[2] = r0 - buffer[2];
        buffer[3] = i0 - buffer[3];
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
    const v4sf sv = {s, s, s, s};

    // The first two stages need no multiplication (twiddles 1 and s*i):
    // four complex values, two vectors, at a time.
    {
        const v4sf pairSign = {1.0f, 1.0f, -1.0f, -1.0f};
        const v4sf rotate = {1.0f, 1.0f, -s, s};
        for (float *p = buffer; p < buffer + 2 * N; p += 8) {
            const v4sf x01 = load(p), x23 = load(p + 4);
            const v4sf lo01 = shuffle<0, 1, 0, 1>(x01);
            const v4sf hi01 = shuffle<2, 3, 2, 3>(x01);
            const v4sf lo23 = shuffle<0, 1, 0, 1>(x23);
            const v4sf hi23 = shuffle<2, 3, 2, 3>(x23);
            const v4sf ab = lo01 + hi01 * pairSign; // x0 + x1, x0 - x1
            const v4sf cd = lo23 + hi23 * pairSign; // x2 + x3, x2 - x3
            const v4sf cdRot = shuffle<0, 1, 3, 2>(cd) * rotate; // c, d * s i
            store(p, ab + cdRot);
            store(p + 4, ab - cdRot);
        }
    }

    // Remaining stages in pairs (spans h and 2h), so each pass over the data
    // does two stages; a final single stage when the count is odd.
    const v4sf rotate = {-s, s, -s, s}; // swap then this: times s i
    int h = 4;
    for (; 4 * h <= N; h *= 4) {
        for (int base = 0; base < N; base += 4 * h) {
            float *p0 = buffer + 2 * base;
            float *p1 = p0 + 2 * h;
            float *p2 = p1 + 2 * h;
            float *p3 = p2 + 2 * h;
            for (int j = 0; j < h; j += 2) {
                const int o = 2 * j;
                const v4sf a0 = load(p0 + o), a1 = load(p1 + o);
                const v4sf a2 = load(p2 + o), a3 = load(p3 + o);
                const v4sf b1 = twiddle(a1, t, h + j, sv);
                const v4sf b3 = twiddle(a3, t, h + j, sv);
                const v4sf e0 = a0 + b1, e1 = a0 - b1;
                const v4sf e2 = a2 + b3, e3 = a2 - b3;
                const v4sf c2 = twiddle(e2, t, 2 * h + j, sv);
                const v4sf c3 = swapParts(twiddle(e3, t, 2 * h + j, sv)) * rotate;
                store(p0 + o, e0 + c2);
                store(p2 + o, e0 - c2);
                store(p1 + o, e1 + c3);
                store(p3 + o, e1 - c3);
            }
        }
    }
    if (h < N) {
        for (int base = 0; base < N; base += 2 * h) {
            float *p0 = buffer + 2 * base;
            float *p1 = p0 + 2 * h;
            for (int j = 0; j < h; j += 2) {
                const int o = 2 * j;
                const v4sf a0 = load(p0 + o);
                const v4sf b = twiddle(load(p1 + o), t, h + j, sv);
                store(p0 + o, a0 + b);
                store(p1 + o, a0 - b);
            }
        }
    }
}
