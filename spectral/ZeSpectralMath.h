#pragma once

// Four-bin vector arithmetic for the phase-vocoder loops: float polynomial
// phase and sine/cosine with their reductions in double, so pi stays exact
// where whole turns are added and removed. Plain IEEE arithmetic, no
// reliance on fast-math. Each function is inlined into its caller, which
// is compiled once for the SSE2 baseline and once for AVX2 (see
// spectralWideVectors()). Files that include it get -Wno-psabi in
// spectral/CMakeLists.txt, since these vectors never cross a call.

#include <cstring>

#include <emmintrin.h>

namespace zesimd {

typedef float v4sf __attribute__((vector_size(16)));
typedef int v4si __attribute__((vector_size(16)));
typedef double v4df __attribute__((vector_size(32)));
typedef long long v4di __attribute__((vector_size(32)));

#define ZESIMD_INLINE inline __attribute__((always_inline))

template <typename V, typename T>
ZESIMD_INLINE V splat(T x)
{
    V v;
    for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i)
        v[i] = x;
    return v;
}

template <typename V, typename T>
ZESIMD_INLINE V load(const T *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
ZESIMD_INLINE void store(T *p, V v) { std::memcpy(p, &v, sizeof v); }

ZESIMD_INLINE v4df toDouble(v4sf x) { return __builtin_convertvector(x, v4df); }
ZESIMD_INLINE v4sf toFloat(v4df x) { return __builtin_convertvector(x, v4sf); }
ZESIMD_INLINE v4di wide(v4si mask) { return __builtin_convertvector(mask, v4di); }
ZESIMD_INLINE v4sf sqrt(v4sf x) { return v4sf(_mm_sqrt_ps(__m128(x))); }

// (a0, b0, a1, b1) and (a2, b2, a3, b3): two pairs per vector, as the
// partial records and the complex bins lie in memory.
ZESIMD_INLINE void interleave(v4sf a, v4sf b, v4sf &lo, v4sf &hi)
{
    lo = __builtin_shuffle(a, b, v4si{0, 4, 1, 5});
    hi = __builtin_shuffle(a, b, v4si{2, 6, 3, 7});
}

ZESIMD_INLINE void deinterleave(v4sf lo, v4sf hi, v4sf &a, v4sf &b)
{
    a = __builtin_shuffle(lo, hi, v4si{0, 2, 4, 6});
    b = __builtin_shuffle(lo, hi, v4si{1, 3, 5, 7});
}

// All-ones where x is neither infinite nor NaN.
ZESIMD_INLINE v4si isFinite(v4sf x) { return (x - x) == splat<v4sf>(0.0f); }

// Nearest integer, ties to even, of |x| < 2^51 (the sum rounds away the fraction).
ZESIMD_INLINE v4df roundToInteger(v4df x)
{
    const v4df magic = splat<v4df>(6755399441055744.0); // 1.5 * 2^52
    return (x + magic) - magic;
}

constexpr double kPi = 3.14159265358979323846;

ZESIMD_INLINE v4sf abs(v4sf x) { return v4sf(v4si(x) & splat<v4si>(0x7fffffff)); }
ZESIMD_INLINE v4sf max(v4sf a, v4sf b) { return v4sf(_mm_max_ps(__m128(a), __m128(b))); }
ZESIMD_INLINE v4sf min(v4sf a, v4sf b) { return v4sf(_mm_min_ps(__m128(a), __m128(b))); }
// x with its sign flipped where the lane of `flip` has its top bit set.
ZESIMD_INLINE v4sf flipSign(v4sf x, v4si flip) { return v4sf(v4si(x) ^ (flip & splat<v4si>(int(0x80000000u)))); }

// atan2(y, x) of four bins, in double, and their magnitude in float.
// The angle is reduced to 0 .. tan(pi/8) in float, where an odd polynomial
// holds it to about 1e-7 rad; the octant's multiple of pi/4 is added in
// double. Zero parts give the exact axis angles: 0 or pi for a real bin,
// +-pi/2 for an imaginary one, 0 for zero.
ZESIMD_INLINE v4df phaseAndMagnitude(v4sf x, v4sf y, v4sf &magnitude)
{
    const v4sf zero = splat<v4sf>(0.0f);
    const v4sf one = splat<v4sf>(1.0f);
    const v4sf ax = abs(x), ay = abs(y);
    const v4sf mx = max(ax, ay), mn = min(ax, ay);
    // Dividing by at least the smallest subnormal: 0 / 0 gives 0, and
    // every other quotient is the true one.
    const v4sf t = mn / max(mx, splat<v4sf>(1.4e-45f));
    magnitude = mx * sqrt(one + t * t);

    const v4si past = t > splat<v4sf>(0.41421356f);
    const v4sf u = past ? (t - one) / (t + one) : t;
    const v4sf z = u * u;
    const v4sf p = (((splat<v4sf>(8.05374449538e-2f) * z - splat<v4sf>(1.38776856032e-1f)) * z
                     + splat<v4sf>(1.99777106478e-1f)) * z - splat<v4sf>(3.33329491539e-1f)) * z * u + u;

    // The angle is sy * (n * pi/4 + s * p): past the octant border n = 1;
    // y above x mirrors it to 2 - n with s negated; x negative to 4 - n,
    // negated again; y negative negates the whole. Masks are all-ones (-1).
    const v4si yOver = ay > ax;
    const v4si xNegative = x < zero;
    const v4si yNegative = y < zero;
    v4si n = -past;                                // 0 or 1
    n = (n ^ yOver) + (yOver & splat<v4si>(3));    // 2 - n where yOver
    n = (n ^ xNegative) + (xNegative & splat<v4si>(5)); // 4 - n where x < 0
    n = (n ^ yNegative) - yNegative;               // -n where y < 0
    const v4sf signedP = flipSign(p, yOver ^ xNegative ^ yNegative);
    return __builtin_convertvector(n, v4df) * splat<v4df>(kPi / 4) + toDouble(signedP);
}

// cos and sin of four phases in -pi .. pi (given in double): the quarter
// turn is taken off in double, the rest (within +-pi/4) goes through float
// polynomials good to about 1e-7. A phase outside +-4 rad cannot come from
// the callers' reduction unless the input was absurd; it is read as 0 so
// that the result stays bounded.
ZESIMD_INLINE void cosSin(v4df phase, v4sf &c, v4sf &s)
{
    // Tested in float: comparisons of four doubles would not stay in
    // vectors on the SSE2 baseline. NaN fails the test too.
    const v4si usable = abs(toFloat(phase)) <= splat<v4sf>(4.0f);
    const v4df q = roundToInteger(phase * splat<v4df>(2.0 / kPi));
    const v4sf r = usable ? toFloat(phase - q * splat<v4df>(kPi / 2)) : splat<v4sf>(0.0f);
    const v4sf z = r * r;
    const v4sf sp = r + r * z * (splat<v4sf>(-1.6666654611e-1f)
                                 + z * (splat<v4sf>(8.3321608736e-3f) + z * splat<v4sf>(-1.9515295891e-4f)));
    const v4sf cp = splat<v4sf>(1.0f) - splat<v4sf>(0.5f) * z
                    + z * z * (splat<v4sf>(4.166664568298827e-2f)
                               + z * (splat<v4sf>(-1.388731625493765e-3f) + z * splat<v4sf>(2.443315711809948e-5f)));
    const v4si quadrant = usable & __builtin_convertvector(q, v4si) & splat<v4si>(3);
    const v4si odd = (quadrant & splat<v4si>(1)) != splat<v4si>(0);
    const v4si cosNegative = (quadrant == splat<v4si>(1)) | (quadrant == splat<v4si>(2));
    const v4si sinNegative = quadrant >= splat<v4si>(2);
    const v4sf cr = odd ? sp : cp;
    const v4sf sr = odd ? cp : sp;
    c = cosNegative ? -cr : cr;
    s = sinNegative ? -sr : sr;
}

} // namespace zesimd

// Whether the per-bin loops and transforms run their AVX2 form: the
// processor has it and fftUseBaseline() did not ask for the baseline.
bool spectralWideVectors();
