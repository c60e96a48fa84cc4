#!/usr/bin/env python3
"""Reference ear gain curves for the application's ear curve test.

Written from the description of the curve alone, with nothing of the C++ code,
so the test compares two independent computations.  Regenerate with

    python3 tests/data/ear_curves.py > tests/data/ear_curves.txt

Output: one block per case,
    case <name> <sampleRate> <bins> <frequency> <width> <slope> <amount> <boost>
    <bin> <gain>        (only bins whose gain is not exactly 0.5)
    end
"""
import math

LOW = 600.0
HIGH = 12500.0
SPAN = math.log10(HIGH) - math.log10(LOW)


def clamp(v, a, b):
    return max(a, min(b, v))


def to_hz(x):
    return clamp(LOW * 10.0 ** (SPAN * x), LOW, HIGH)


def to_norm(hz):
    hz = clamp(hz, LOW, HIGH)
    return clamp((1.0 / SPAN) * (math.log10(hz) - math.log10(LOW)), 0.0, 1.0)


def band(x, width):
    c = to_hz(x)
    if width == 0.025:
        return c, c, c
    lo = clamp(LOW * 10.0 ** (SPAN * (x - width / 4.0)), LOW, HIGH)
    hi = clamp(LOW * 10.0 ** (SPAN * (x + width / 4.0)), LOW, HIGH)
    return c, lo, hi


def curve(rate, n, freq, width, slope, amount, boost):
    d = rate / (2.0 * n)
    c, lo, hi = band(freq, width)
    if d > hi - lo:
        g = max(1, int(c / d + 0.49999999))
        lo = (g - 1) * d + 1.0
        hi = (g + 1) * d - 1.0
    lf = slope / (c - lo) if lo < c else 0.0
    rf = slope / (hi - c) if c < hi else 0.0
    win = None
    if boost > 0.0:
        _, wlo, whi = band(freq, boost * 0.25)
        if not d > whi - wlo:
            u = to_hz((to_norm(wlo) + to_norm(whi)) / 2.0)
            win = (wlo, whi, u, 1.0 / (u - wlo))
    out = [0.5] * n
    for i in range(1, n):
        f = clamp(i * d, LOW, HIGH)
        v = 0.5
        if win and win[0] <= f <= win[1]:
            v = clamp((1.0 - abs(f - win[2]) * win[3]) * 0.66 + 0.5, 0.5, 1.0)
        if lo <= f <= hi:
            if f < c:
                depth = 0.5 * (c - f) * lf
            else:
                depth = 0.5 * (f - c) * rf
            depth = clamp(depth, 0.0, 0.5)
            if amount < 0.5:
                v = 0.5 - (1.0 - 2.0 * amount) * (0.5 - depth)
            else:
                v = 0.5 + 2.0 * (amount - 0.5) * (0.5 - depth)
        out[i] = v
    return out


# name, frequency, width, slope, amount, boost
CASES = [
    ("flat_cut",          0.5,   0.125, 0.0, 0.0,  0.0),
    ("v_cut",             0.5,   0.125, 1.0, 0.0,  0.0),
    ("neutral_amount",    0.5,   0.125, 0.6, 0.5,  0.6),
    ("full_emphasis",     0.3,   0.2,   0.3, 1.0,  0.0),
    ("blend_quarter",     0.7,   0.15,  0.7, 0.25, 0.0),
    ("blend_high",        0.45,  0.3,   0.2, 0.8,  0.0),
    ("boost_wider",       0.4,   0.1,   0.5, 0.2,  0.9),
    ("boost_zero_window", 0.5,   0.125, 0.0, 0.0,  0.1),
    ("narrow_band",       0.55,  0.001, 0.5, 0.0,  0.0),
    ("width_collapsed",   0.62,  0.025, 1.0, 1.0,  0.0),
    ("frequency_zero",    0.0,   0.125, 0.4, 0.0,  0.0),
    ("frequency_one",     1.0,   0.125, 1.0, 0.0,  0.5),
    ("boost_clamped_top", 0.95,  0.05,  0.5, 0.3,  1.0),
]

RATES = [44100.0, 48000.0]
BINS = 1024


def main():
    for rate in RATES:
        for name, freq, width, slope, amount, boost in CASES:
            print("case %s %r %d %r %r %r %r %r" % (name, rate, BINS, freq, width, slope, amount, boost))
            for i, v in enumerate(curve(rate, BINS, freq, width, slope, amount, boost)):
                if v != 0.5:
                    print("%d %r" % (i, v))
            print("end")


if __name__ == "__main__":
    main()
