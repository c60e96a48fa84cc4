/*
 * Puts the input in bit-reversed order, then combines it in place with butterflies of doubling
 * length.
 */
#include "support/reference_fft.h"

#include <cmath>
#include <utility>

void ulmitest::referenceFft(std::vector<std::complex<double>> &a, int sign)
{
    const size_t n = a.size();
    // j counts in reversed bits, carrying downwards from the top: for n = 8 it runs 0, 4, 2, 6, 1,
    // 5, 3, 7. Testing i < j swaps a pair only once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, sign * 2.0 * M_PI * double(k) / double(len));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}
