#pragma once

#include <complex>
#include <vector>

namespace ulmitest {
// A plain radix-2 transform in double, independent of the program's own fft,
// for tests that measure spectra. The size must be a power of two; sign -1
// is the forward transform; nothing is scaled.
void referenceFft(std::vector<std::complex<double>> &a, int sign = -1);
}
