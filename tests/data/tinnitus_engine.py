#!/usr/bin/env python3
"""Expected sound figures for the tinnitus engine tests (plain python).

Worked out from how the band generator, the ear tools and the phase-vocoder
resynthesis are meant to behave, with nothing taken from the C++ code.  Regenerate with

    python3 tests/data/tinnitus_engine.py > tests/data/tinnitus_engine.txt

Output: "<key> <value>" lines.
"""
import cmath
import math

LOW = 600.0
HIGH = 12500.0
SPAN = math.log10(HIGH) - math.log10(LOW)


def clamp(v, a, b):
    return max(a, min(b, v))


def to_hz(x):
    return clamp(LOW * 10.0 ** (SPAN * x), LOW, HIGH)


def band(x, width):
    c = to_hz(x)
    if width == 0.025:
        return c, c, c
    lo = clamp(LOW * 10.0 ** (SPAN * (x - width / 4.0)), LOW, HIGH)
    hi = clamp(LOW * 10.0 ** (SPAN * (x + width / 4.0)), LOW, HIGH)
    return c, lo, hi


def generator_bins(rate, bins, x, width):
    """First and last bin of the generator's band, and the partial amplitude
    per unit of volume."""
    d = rate / (2.0 * bins)
    _, lo, hi = band(x, width)
    first = int((lo + 0.49999 * d) / d)
    last = int((hi + 0.49999 * d) / d)
    n = last - first + 1
    per_volume = 0.1 if n < 10 else 1.0 / n
    return first, last, per_volume, d


def noise_partial_power(amplitude_mean, frame=2048, osamp=4):
    """Mean power of one resynthesised noise partial.

    Each hop the partial's amplitude is uniform in 0..2m (mean m) and its
    frequency sits up to half a bin off the centre.  The resynthesis gives,
    at a time t, sum_j (1/2) w(t - jH) A_j cos(w_k t + psi_j): the frames
    overlap with Hann windows w and the phase offset psi takes a random step
    of (pi/2) * offset per hop.  The power is half the mean of |sum|^2.
    """
    hop = frame // osamp
    ea2 = 4.0 * amplitude_mean ** 2 / 3.0  # E[A^2] of a uniform 0..2m
    eab = amplitude_mean ** 2               # E[A_j A_l], j != l
    # E[exp(i (pi/2) u)] for u uniform in -0.5..0.5
    phi = (4.0 / math.pi) * math.sin(math.pi / 4.0)
    total = 0.0
    for t in range(hop):
        # the osamp frames that cover this sample, at offsets t + q * hop
        w = [0.5 - 0.5 * math.cos(2.0 * math.pi * (t + q * hop) / frame) for q in range(osamp)]
        s = 0.0
        for j in range(osamp):
            for l in range(osamp):
                e = ea2 if j == l else eab * phi ** abs(j - l)
                s += 0.25 * w[j] * w[l] * e
        total += 0.5 * s
    return total / hop


def main():
    rate = 48000.0
    bins = 1024
    tool_gain = 0.5          # neutral ear curve
    volume = 0.5             # the generator's default volume
    x, width = 0.666, 0.25   # frequency and width of a fresh start
    centre, lo, hi = band(x, width)
    first, last, per_volume, d = generator_bins(rate, bins, x, width)
    line = volume * per_volume * tool_gain
    print("rate %.1f" % rate)
    print("centre_hz %.6f" % centre)
    print("band_lo_hz %.6f" % lo)
    print("band_hi_hz %.6f" % hi)
    print("bin_width_hz %.6f" % d)
    print("beep_first_bin %d" % first)
    print("beep_last_bin %d" % last)
    print("beep_line_amplitude %.9f" % line)
    print("beep_line_dbfs %.4f" % (20.0 * math.log10(line)))
    # Noise: amplitude uniform 0..2a before the ear's gain of 0.5.
    n = last - first + 1
    p = noise_partial_power(volume * per_volume * tool_gain)
    print("noise_rms %.9f" % math.sqrt(n * p))
    print("noise_dbfs %.4f" % (20.0 * math.log10(math.sqrt(n * p))))
    # The generator alone at 44100 Hz: frequency 0.5, width 0.125.
    f2, l2, pv2, d2 = generator_bins(44100.0, bins, 0.5, 0.125)
    print("gen44_first_bin %d" % f2)
    print("gen44_last_bin %d" % l2)
    print("gen44_per_volume %.9f" % pv2)
    # A one-bin band (width exactly 0.025) at 4000 Hz, 48000 Hz.
    xs = math.log10(4000.0 / LOW) / SPAN
    f3, l3, pv3, _ = generator_bins(48000.0, bins, xs, 0.025)
    print("gen4k_bin %d" % f3)
    print("gen4k_last_bin %d" % l3)
    print("gen4k_per_volume %.9f" % pv3)


if __name__ == "__main__":
    main()
