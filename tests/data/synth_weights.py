#!/usr/bin/env python3
"""Expected voice gains for a tone of harmonics 1 and 3 of 220 Hz, the third
in opposite phase, as the sample import sees it: one period per frame, Hann
window, amplitude 4|X|/N per bin, frames normalised to a sum of 1, and the
synthesiser's gain of 32 on the sample's harmonic k + 1 (bin k + 1).
Prints the gains of the voice's harmonics 1 to 5."""
import cmath
import math

N = 128
tone = [0.4 * math.sin(2 * math.pi * i / N) - 0.4 * math.sin(2 * math.pi * 3 * i / N) for i in range(N)]
window = [0.5 - 0.5 * math.cos(2 * math.pi * i / N) for i in range(N)]
bins = []
for k in range(N // 2):
    x = sum(tone[i] * window[i] * cmath.exp(-2j * math.pi * k * i / N) for i in range(N))
    bins.append(4 * abs(x) / N)
total = sum(bins)
print(" ".join("%.4f" % (32 * bins[k + 1] / total) for k in range(5)))
