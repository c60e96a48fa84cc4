#!/usr/bin/env python3
"""Remakes the instrument tones (sound/tones) and the music (sound/music).

Each tone is one note, A3 (220 Hz, the pitch the synthesiser analyses at),
played with the General MIDI program that matches its name; the music is two
public-domain tunes written out below as notes. Everything is rendered with
fluidsynth and the General MIDI soundfont of Debian's fluid-soundfont-gm
(FluidR3_GM, MIT licence), then turned into 22050 Hz, 16-bit mono WAV files,
normalised. Needed only to remake the files, which are committed:

    apt-get install fluidsynth fluid-soundfont-gm
    tools/tones/render_sounds.py            # from the source folder
"""
import array
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
A3 = 57

# File name -> General MIDI program (0-based).
TONES = {
    "Accordion": 21, "Alto_Sax": 65, "Bassoon": 70, "Bells": 14, "Brass": 61,
    "Bright_Pad": 88, "Charang": 84, "Church_Organ": 19, "Clarinet": 71,
    "Clavinet": 7, "Distorted_Guitar": 30, "Electric_Guitar": 27,
    "Electric_Organ": 16, "Electric_Piano": 4, "Female_Choir": 52, "Fiddle": 110,
    "French_Horn": 60, "Grand_Piano": 0, "Hard_Synth": 81, "Harpsichord": 6,
    "Lead_Synth": 87, "Male_Choir": 53, "Panpipes": 75, "Shakuhachi": 77,
    "Shanai": 111, "Sitar": 104, "Soft_Pad": 89, "Square_Synth": 80,
    "Steel_Guitar": 25, "Strings": 48, "Sync_Pad": 90, "Synth_Brass": 62,
    "Trombones": 57, "Trumpets": 56, "Tuba": 58, "Vibraphone": 11,
}

TICKS = 480  # per quarter note


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def midi_file(events, tempo_us=500000):
    """events: (tick, bytes) pairs; one track, format 0."""
    track = bytearray()
    track += vlq(0) + b"\xff\x51\x03" + tempo_us.to_bytes(3, "big")
    now = 0
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        track += vlq(tick - now) + data
        now = tick
    track += vlq(TICKS) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
            + b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def note(events, channel, start, length, pitch, velocity=100):
    events.append((start, bytes([0x90 | channel, pitch, velocity])))
    events.append((start + length, bytes([0x80 | channel, pitch, 0])))


def render(midi_bytes, out_path, start_s, length_s):
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "in.mid")
        raw = os.path.join(tmp, "out.wav")
        with open(mid, "wb") as f:
            f.write(midi_bytes)
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.8",
                        "-r", str(RATE), "-T", "wav", "-O", "s16", "-F", raw, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL)
        with wave.open(raw, "rb") as w:
            channels = w.getnchannels()
            data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    mono = [sum(data[i:i + channels]) / channels for i in range(0, len(data), channels)]
    first = int(start_s * RATE)
    mono = mono[first:first + int(length_s * RATE)]
    mono += [0.0] * (int(length_s * RATE) - len(mono))
    # Short fades, so the ends do not click.
    fade = int(0.01 * RATE)
    for i in range(fade):
        mono[i] *= i / fade
        mono[-1 - i] *= i / fade
    peak = max(1.0, max(abs(v) for v in mono))
    scale = 0.9 * 32767 / peak
    pcm = array.array("h", (int(round(v * scale)) for v in mono))
    if sys.byteorder != "little":
        pcm.byteswap()
    with wave.open(out_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def tone_midi(program):
    events = [(0, bytes([0xC0, program]))]
    note(events, 0, 0, int(2.4 * 2 * TICKS), A3, 100)  # 120 bpm: 2 quarters a second
    return midi_file(events)


# Tunes: (pitch or None for a rest, length in quarter notes).
# Beethoven, "Ode to Joy" (Symphony No. 9, 1824), the first two phrases.
ODE = [(64, 1), (64, 1), (65, 1), (67, 1), (67, 1), (65, 1), (64, 1), (62, 1),
       (60, 1), (60, 1), (62, 1), (64, 1), (64, 1.5), (62, 0.5), (62, 2),
       (64, 1), (64, 1), (65, 1), (67, 1), (67, 1), (65, 1), (64, 1), (62, 1),
       (60, 1), (60, 1), (62, 1), (64, 1), (62, 1.5), (60, 0.5), (60, 2)]
ODE_BASS = [(48, 4), (43, 4), (48, 4), (43, 4), (48, 4), (43, 4), (48, 2), (43, 2), (48, 4)]
# "Greensleeves" (traditional, 16th century), the first strain in 6/8 as quarters.
GREEN = [(57, 1), (60, 2), (62, 1), (64, 1.5), (65, 0.5), (64, 1), (62, 2), (59, 1),
         (55, 1.5), (57, 0.5), (59, 1), (60, 2), (57, 1), (57, 1.5), (56, 0.5), (57, 1),
         (59, 2), (56, 1), (52, 2), (57, 1), (60, 2), (62, 1), (64, 1.5), (65, 0.5), (64, 1),
         (62, 2), (59, 1), (55, 1.5), (57, 0.5), (59, 1), (60, 1.5), (59, 0.5), (57, 1),
         (56, 1.5), (54, 0.5), (56, 1), (57, 3)]
GREEN_BASS = [(45, 3), (43, 3), (41, 3), (40, 3), (45, 3), (43, 3), (40, 3), (40, 3),
              (45, 3), (43, 3), (41, 3), (40, 3), (45, 3), (40, 3), (45, 3)]


def tune_midi(melody, bass, melody_program, bass_program, bpm, upbeat=0.0):
    events = [(0, bytes([0xC0, melody_program])), (0, bytes([0xC1, bass_program]))]
    t = 0.0
    for pitch, length in melody:
        if pitch is not None:
            note(events, 0, int(t * TICKS), int(length * TICKS * 0.95), pitch, 100)
        t += length
    t = upbeat
    for pitch, length in bass:
        note(events, 1, int(t * TICKS), int(length * TICKS * 0.98), pitch, 70)
        t += length
    return midi_file(events, tempo_us=int(60000000 / bpm)), t


def main():
    tones = os.path.join(ROOT, "sound", "tones")
    music = os.path.join(ROOT, "sound", "music")
    os.makedirs(tones, exist_ok=True)
    os.makedirs(music, exist_ok=True)
    for name, program in TONES.items():
        render(tone_midi(program), os.path.join(tones, name + ".wav"), 0.05, 2.0)
        print("tone", name)
    ode, beats = tune_midi(ODE, ODE_BASS, 0, 32, 108)
    render(ode, os.path.join(music, "Ode_to_Joy.wav"), 0.0, beats * 60 / 108 + 1.5)
    green, beats = tune_midi(GREEN, GREEN_BASS, 24, 48, 132, upbeat=1.0)
    render(green, os.path.join(music, "Greensleeves.wav"), 0.0, beats * 60 / 132 + 1.5)
    print("music done")


if __name__ == "__main__":
    main()
