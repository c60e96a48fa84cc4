#!/usr/bin/env python3
"""Expected notes of the harmonic synthesiser, worked out from the rules alone:
a note at or above the target is halved as a note number, then the
fundamental is the target over the whole number of times the note fits in it,
and the harmonics run up to (not including) 12500 Hz, at most 64 of them.
Writes synth_chords.txt: target note sounding_note h fundamental harmonic_count."""
import os


def note_hz(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def chord(target, note):
    n = note
    while note_hz(n) >= target:
        n //= 2
        if n < 36:
            return None
    h = max(1, int(target / note_hz(n)))
    f0 = target / h
    top = min(64, int(12500.0 / f0 + 0.4999))
    count = 0
    while count < top and f0 * (count + 1) < 12500.0:
        count += 1
    return n, h, f0, count


cases = [(4000.0, 64), (600.0, 80), (600.0, 57), (12500.0, 69), (1000.0, 45), (7321.0, 90)]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "synth_chords.txt")
with open(out, "w") as f:
    f.write("# target note sounding h fundamental harmonics\n")
    for target, note in cases:
        r = chord(target, note)
        if r is None:
            f.write("%.6f %d silent\n" % (target, note))
        else:
            n, h, f0, count = r
            f.write("%.6f %d %d %d %.9f %d\n" % (target, note, n, h, f0, count))
