#include "spectral/ZeFft.h"
#include "spectral/ZeSpectralMath.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr int kTableBits = 13;
constexpr int kTableSize = 1 << kTableBits; // largest size served from the tables

// Vectors of complex values, real and imaginary parts alternating: two
// complex values in a v4sf, four in a v8sf. The wide form runs where the
// processor has AVX2 (chosen at run time); elsewhere the compiler splits it.
typedef float v4sf __attribute__((vector_size(16)));
typedef int v4si __attribute__((vector_size(16)));
typedef float v8sf __attribute__((vector_size(32)));
typedef int v8si __attribute__((vector_size(32)));

#define ULMI_INLINE inline __attribute__((always_inline))

template <typename V>
ULMI_INLINE V load(const float *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
ULMI_INLINE void store(float *p, V v) { std::memcpy(p, &v, sizeof v); }

template <typename V>
ULMI_INLINE V splat(float x)
{
    V v;
    for (size_t i = 0; i < sizeof v / sizeof(float); ++i)
        v[i] = x;
    return v;
}

// The lanes of x in the order a, b, c, d.
template <int a, int b, int c, int d>
ULMI_INLINE v4sf shuffle(v4sf x)
{
#if defined(__clang__)
    return __builtin_shufflevector(x, x, a, b, c, d);
#else
    return __builtin_shuffle(x, v4si{a, b, c, d});
#endif
}

// Real and imaginary part of every complex value exchanged.
ULMI_INLINE v4sf swapParts(v4sf a) { return shuffle<1, 0, 3, 2>(a); }
ULMI_INLINE v8sf swapParts(v8sf a)
{
#if defined(__clang__)
    return __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6);
#else
    return __builtin_shuffle(a, v8si{1, 0, 3, 2, 5, 4, 7, 6});
#endif
}

// Twiddles for every butterfly span h (1 .. kTableSize / 2) at entries
// h .. 2h - 1: entry h + j holds cos(pi j / h) twice in `re` and
// (-sin, +sin)(pi j / h) in `im`, so that a * w = a * re + swap(a) * im
// for the inverse direction; `imForward` holds the negated parts for the
// forward one. `re3`, `im3` and `im3Forward` hold the same for the angle
// 3 pi j / (2h), the third twiddle of a radix-4 butterfly over span 4h.
// Computed once in double and rounded once. Also the bit reversal of every index in kTableBits bits,
// and for every size the list of index pairs its reordering swaps.
struct FftTables
{
    float re[kTableSize * 2];
    float im[kTableSize * 2];
    float imForward[kTableSize * 2];
    float re3[kTableSize * 2];
    float im3[kTableSize * 2];
    float im3Forward[kTableSize * 2];
    uint16_t reversed[kTableSize];
    uint16_t swaps[4 * kTableSize];
    int swapStart[kTableBits + 2];

    FftTables()
    {
        re[0] = re[1] = im[0] = im[1] = imForward[0] = imForward[1] = 0.0f;
        re3[0] = re3[1] = im3[0] = im3[1] = im3Forward[0] = im3Forward[1] = 0.0f;
        for (int h = 1; h < kTableSize; h *= 2) {
            for (int j = 0; j < h; ++j) {
                const double a = M_PI * double(j) / double(h);
                const float c = float(std::cos(a)), sn = float(std::sin(a));
                re[2 * (h + j)] = re[2 * (h + j) + 1] = c;
                im[2 * (h + j)] = -sn;
                im[2 * (h + j) + 1] = sn;
                imForward[2 * (h + j)] = sn;
                imForward[2 * (h + j) + 1] = -sn;
                const double a3 = 1.5 * M_PI * double(j) / double(h);
                const float c3 = float(std::cos(a3)), s3 = float(std::sin(a3));
                re3[2 * (h + j)] = re3[2 * (h + j) + 1] = c3;
                im3[2 * (h + j)] = -s3;
                im3[2 * (h + j) + 1] = s3;
                im3Forward[2 * (h + j)] = s3;
                im3Forward[2 * (h + j) + 1] = -s3;
            }
        }
        for (int i = 0; i < kTableSize; ++i) {
            int r = 0;
            for (int b = 0; b < kTableBits; ++b)
                r |= ((i >> b) & 1) << (kTableBits - 1 - b);
            reversed[i] = uint16_t(r);
        }
        int n = 0;
        for (int bits = 0; bits <= kTableBits; ++bits) {
            swapStart[bits] = n;
            const int size = 1 << bits;
            for (int i = 1; i < size - 1; ++i) {
                const int j = reversed[i] >> (kTableBits - bits);
                if (i < j) {
                    swaps[n++] = uint16_t(i);
                    swaps[n++] = uint16_t(j);
                }
            }
        }
        swapStart[kTableBits + 1] = n;
    }
};

const FftTables &tables()
{
    static const FftTables t;
    return t;
}

// a * w for the complex values of a, w from re/im at entry e.
template <typename V>
ULMI_INLINE V twiddle(V a, const float *re, const float *im, int e)
{
    return a * load<V>(re + 2 * e) + swapParts(a) * load<V>(im + 2 * e);
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

int log2Of(int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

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

// The 4-point transforms of x[0..3] and x[4..7] (two complex values per
// vector): twiddles 1 and s*i only.
ULMI_INLINE void fourPoint(const float *in, float *out, float s)
{
    const v4sf pairSign = {1.0f, 1.0f, -1.0f, -1.0f};
    const v4sf rotate = {1.0f, 1.0f, -s, s};
    const v4sf x01 = load<v4sf>(in), x23 = load<v4sf>(in + 4);
    const v4sf lo01 = shuffle<0, 1, 0, 1>(x01);
    const v4sf hi01 = shuffle<2, 3, 2, 3>(x01);
    const v4sf lo23 = shuffle<0, 1, 0, 1>(x23);
    const v4sf hi23 = shuffle<2, 3, 2, 3>(x23);
    const v4sf ab = lo01 + hi01 * pairSign; // x0 + x1, x0 - x1
    const v4sf cd = lo23 + hi23 * pairSign; // x2 + x3, x2 - x3
    const v4sf cdRot = shuffle<0, 1, 3, 2>(cd) * rotate; // c, d * s i
    store(out, ab + cdRot);
    store(out + 4, ab - cdRot);
}

// The butterflies of the transform on input already in bit-reversed order,
// 8 <= N <= kTableSize. V holds two or four complex values.
template <typename V, bool Inverse>
ULMI_INLINE void butterflies(float *buffer, int N)
{
    constexpr int lanes = int(sizeof(V) / sizeof(float)) / 2; // complex values per vector
    const FftTables &t = tables();
    const float s = Inverse ? 1.0f : -1.0f;
    const float *im = Inverse ? t.im : t.imForward;
    const float *im3 = Inverse ? t.im3 : t.im3Forward;
    const int bits = log2Of(N);

    // The first pass needs no table but for span 4: 4-point transforms
    // when the number of stages is even, 8-point ones (one more stage,
    // twiddles of entries 4 .. 7) when it is odd, so that radix-4 passes
    // finish the rest exactly.
    int h;
    if (bits % 2 == 0) {
        for (float *p = buffer; p < buffer + 2 * N; p += 8)
            fourPoint(p, p, s);
        h = 4;
    } else {
        const v4sf w45re = load<v4sf>(t.re + 8), w45im = load<v4sf>(im + 8);
        const v4sf w67re = load<v4sf>(t.re + 12), w67im = load<v4sf>(im + 12);
        for (float *p = buffer; p < buffer + 2 * N; p += 16) {
            fourPoint(p, p, s);
            fourPoint(p + 8, p + 8, s);
            const v4sf y01 = load<v4sf>(p), y23 = load<v4sf>(p + 4);
            const v4sf z45 = load<v4sf>(p + 8), z67 = load<v4sf>(p + 12);
            const v4sf b45 = z45 * w45re + swapParts(z45) * w45im;
            const v4sf b67 = z67 * w67re + swapParts(z67) * w67im;
            store(p, y01 + b45);
            store(p + 4, y23 + b67);
            store(p + 8, y01 - b45);
            store(p + 12, y23 - b67);
        }
        h = 8;
    }

    // Then radix-4 butterflies: the four sub-transforms of span h at p0 ..
    // p3 (in the bit-reversed order of their sequences: 0, 2, 1, 3) become
    // one of span 4h, with three twiddle multiplications.
    V rotate;
    for (int i = 0; i < 2 * lanes; i += 2) {
        rotate[i] = -s; // swap then this: times s i
        rotate[i + 1] = s;
    }
    for (; h < N; h *= 4) {
        for (int base = 0; base < N; base += 4 * h) {
            float *p0 = buffer + 2 * base;
            float *p1 = p0 + 2 * h;
            float *p2 = p1 + 2 * h;
            float *p3 = p2 + 2 * h;
            for (int j = 0; j < h; j += lanes) {
                const int o = 2 * j;
                const V b0 = load<V>(p0 + o);
                const V b2 = twiddle(load<V>(p1 + o), t.re, im, h + j);
                const V b1 = twiddle(load<V>(p2 + o), t.re, im, 2 * h + j);
                const V b3 = twiddle(load<V>(p3 + o), t.re3, im3, h + j);
                const V t0 = b0 + b2, t1 = b0 - b2;
                const V t2 = b1 + b3, t3 = swapParts(b1 - b3) * rotate;
                store(p0 + o, t0 + t2);
                store(p1 + o, t1 + t3);
                store(p2 + o, t0 - t2);
                store(p3 + o, t1 - t3);
            }
        }
    }
}

void butterfliesBase(float *buffer, int N, int sign)
{
    if (sign < 0)
        butterflies<v4sf, false>(buffer, N);
    else
        butterflies<v4sf, true>(buffer, N);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void butterfliesAvx2(float *buffer, int N, int sign)
{
    if (sign < 0)
        butterflies<v8sf, false>(buffer, N);
    else
        butterflies<v8sf, true>(buffer, N);
}
#endif

std::atomic<bool> g_baseline{false};

bool processorHasAvx2AndFma()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Transform of data already in bit-reversed order, sizes 2 .. kTableSize.
void transformReordered(float *buffer, int N, int sign)
{
    if (N == 2) {
        const float r0 = buffer[0], i0 = buffer[1];
        buffer[0] = r0 + buffer[2];
        buffer[1] = i0 + buffer[3];
        buffer[2] = r0 - buffer[2];
        buffer[3] = i0 - buffer[3];
        return;
    }
    if (N == 4) {
        fourPoint(buffer, buffer, sign < 0 ? -1.0f : 1.0f);
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (spectralWideVectors()) {
        butterfliesAvx2(buffer, N, sign);
        return;
    }
#endif
    butterfliesBase(buffer, N, sign);
}

} // namespace

bool spectralWideVectors()
{
    static const bool hasAvx2 = processorHasAvx2AndFma();
    return hasAvx2 && !g_baseline.load(std::memory_order_relaxed);
}

bool fftUseBaseline(bool on)
{
    return g_baseline.exchange(on);
}

void fftPrepare()
{
    (void)tables();
    (void)spectralWideVectors();
}

void fft(float *buffer, int N, int sign)
{
    if (!buffer || !isPowerOfTwo(N) || N < 2 || N > (1 << 24))
        return;
    if (N > kTableSize) {
        fftRecurrence(buffer, N, sign);
        return;
    }
    const FftTables &t = tables();
    const int bits = log2Of(N);
    const uint16_t *pair = t.swaps + t.swapStart[bits];
    const uint16_t *end = t.swaps + t.swapStart[bits + 1];
    for (; pair < end; pair += 2) {
        // One complex value is one 8-byte move.
        float *a = buffer + 2 * pair[0];
        float *b = buffer + 2 * pair[1];
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        std::memcpy(a, &y, 8);
        std::memcpy(b, &x, 8);
    }
    transformReordered(buffer, N, sign);
}

bool fftRealSizeValid(int N)
{
    return N >= 4 && N <= kTableSize && isPowerOfTwo(N);
}

void fftReal(const float *input, float *spectrum, int N)
{
    if (!input || !spectrum || !fftRealSizeValid(N))
        return;
    const FftTables &t = tables();
    const int M = N / 2;
    const int shift = kTableBits - log2Of(M);
    // Samples 2m and 2m + 1 as one complex value, placed straight at the
    // bit-reversed index the butterflies expect.
    for (int m = 0; m < M; ++m)
        std::memcpy(spectrum + 2 * (t.reversed[m] >> shift), input + 2 * m, 8);
    transformReordered(spectrum, M, -1);

    // Split the transform of the even and odd samples, bins k and M - k
    // together: X_k = E_k + W^k O_k, conj(X_(M-k)) = E_k - W^k O_k with
    // W = exp(-2 pi i / N), E_k = (Z_k + conj Z_(M-k)) / 2 and
    // O_k = -i (Z_k - conj Z_(M-k)) / 2.
    const float z0r = spectrum[0], z0i = spectrum[1];
    spectrum[0] = z0r + z0i;
    spectrum[1] = 0.0f;
    spectrum[2 * M] = z0r - z0i;
    spectrum[2 * M + 1] = 0.0f;
    // Two bins at a time from each end while both pairs stay apart.
    int k = 1;
    {
        const v4sf conjugate = {1.0f, -1.0f, 1.0f, -1.0f};
        const v4sf half = {0.5f, 0.5f, 0.5f, 0.5f};
        for (; k + 1 < M / 2; k += 2) {
            float *pa = spectrum + 2 * k;           // bins k, k + 1
            float *pb = spectrum + 2 * (M - k - 1); // bins M - k - 1, M - k
            const v4sf a = load<v4sf>(pa);
            const v4sf b = shuffle<2, 3, 0, 1>(load<v4sf>(pb)); // bins M - k, M - k - 1
            const v4sf bc = b * conjugate;
            const v4sf e = half * (a + bc);
            const v4sf o = half * swapParts(a - bc) * conjugate; // -i (a - conj b) / 2
            const v4sf w = twiddle(o, t.re, t.imForward, M + k);
            store(pa, e + w);
            store(pb, shuffle<2, 3, 0, 1>((e - w) * conjugate));
        }
    }
    for (; k <= M / 2; ++k) {
        float *a = spectrum + 2 * k;
        float *b = spectrum + 2 * (M - k);
        const float ar = a[0], ai = a[1], br = b[0], bi = b[1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float or_ = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        const float wr = t.re[2 * (M + k)], wi = t.im[2 * (M + k)]; // cos, -sin
        const float pr = wr * or_ - wi * oi, pi = wr * oi + wi * or_;
        a[0] = er + pr;
        a[1] = ei + pi;
        b[0] = er - pr;
        b[1] = pi - ei;
    }
}

void fftRealInverse(const float *spectrum, float *output, int N)
{
    if (!spectrum || !output || !fftRealSizeValid(N))
        return;
    const FftTables &t = tables();
    const int M = N / 2;
    const int shift = kTableBits - log2Of(M);
    // The reverse of the split: Z_k = (X_k + conj X_(M-k))
    // + i conj(W^k) (X_k - conj X_(M-k)), written at bit-reversed indices.
    {
        const float x0 = spectrum[0], xm = spectrum[2 * M];
        output[0] = x0 + xm;
        output[1] = x0 - xm;
    }
    int k = 1;
    {
        const v4sf conjugate = {1.0f, -1.0f, 1.0f, -1.0f};
        const v4sf timesI = {-1.0f, 1.0f, -1.0f, 1.0f};
        for (; k + 1 < M / 2; k += 2) {
            const v4sf a = load<v4sf>(spectrum + 2 * k);
            const v4sf b = shuffle<2, 3, 0, 1>(load<v4sf>(spectrum + 2 * (M - k - 1)));
            const v4sf bc = b * conjugate;
            const v4sf e = a + bc, d = a - bc;
            const v4sf q = twiddle(d, t.re, t.im, M + k); // conj(W^k) d
            const v4sf zk = e + swapParts(q) * timesI;           // e + i q
            const v4sf zm = e * conjugate + swapParts(q);        // conj(e) + i conj(q)
            const int r0 = t.reversed[k] >> shift, r1 = t.reversed[k + 1] >> shift;
            const int m0 = t.reversed[M - k] >> shift, m1 = t.reversed[M - k - 1] >> shift;
            std::memcpy(output + 2 * r0, &zk, 8);
            std::memcpy(output + 2 * r1, reinterpret_cast<const float *>(&zk) + 2, 8);
            std::memcpy(output + 2 * m0, &zm, 8);
            std::memcpy(output + 2 * m1, reinterpret_cast<const float *>(&zm) + 2, 8);
        }
    }
    for (; k <= M / 2; ++k) {
        const float ar = spectrum[2 * k], ai = spectrum[2 * k + 1];
        const float br = spectrum[2 * (M - k)], bi = spectrum[2 * (M - k) + 1];
        const float er = ar + br, ei = ai - bi; // X_k + conj X_(M-k)
        const float dr = ar - br, di = ai + bi; // X_k - conj X_(M-k)
        const float wr = t.re[2 * (M + k)], wi = -t.im[2 * (M + k)]; // conj W^k = cos + i sin
        const float qr = wr * dr - wi * di, qi = wr * di + wi * dr;
        // Z_k = e + i q; Z_(M-k) = conj(e) + i conj(q), by the same symmetry.
        const int rk = t.reversed[k] >> shift;
        output[2 * rk] = er - qi;
        output[2 * rk + 1] = ei + qr;
        if (M - k != k) {
            const int rm = t.reversed[M - k] >> shift;
            output[2 * rm] = er + qi;
            output[2 * rm + 1] = qr - ei;
        }
    }
    transformReordered(output, M, +1);
}
