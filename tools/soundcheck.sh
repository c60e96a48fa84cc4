#!/usr/bin/env bash
# Records every case of ulmi_soundcheck with two builds and compares their
# sound byte for byte, from the marker block on, for as many cycles as the
# case runs. Each build needs its ulmi_soundcheck (cmake --build BUILD
# --target ulmi_soundcheck).
#
#   tools/soundcheck.sh BUILD_A BUILD_B [WORK_FOLDER]
set -euo pipefail
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"
status=0
for name in $("$a/tools/ulmi_soundcheck" "$work/list" list); do
  for side in a b; do
    build=${!side}
    rm -rf "$work/$side/$name"
    "$build/tools/ulmi_soundcheck" "$work/$side/$name" "$name" >/dev/null
  done
  python3 - "$work/a/$name" "$work/b/$name" "$name" <<'EOF' || status=1
import glob, struct, sys

def sound(folder):
    files = glob.glob(folder + "/*.wav")
    if len(files) != 1:
        sys.exit("%s: %d files" % (folder, len(files)))
    data = open(files[0], "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(folder + ": not a wave file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif tag == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    channels, bits = fmt[1], fmt[5]
    if fmt[0] not in (3, 0xFFFE) or bits != 32:
        sys.exit(folder + ": not float samples")
    frame = channels * 4
    # The marker: one block of 512 frames, every sample the same number.
    frames = len(body) // frame
    run, first = 0, None
    for i in range(frames):
        f = body[i * frame:(i + 1) * frame]
        v = f[:4]
        same = v != b"\0\0\0\0" and all(f[c * 4:c * 4 + 4] == v for c in range(channels))
        if same and run and body[(i - 1) * frame:(i - 1) * frame + 4] == v:
            run += 1
        else:
            run = 1 if same else 0
        if run == 512:
            first = i + 1
            break
    if first is None:
        sys.exit(folder + ": no marker")
    return body, first, frame

(xa, fa, frame), (xb, fb, _) = sound(sys.argv[1]), sound(sys.argv[2])
sa, sb = xa[fa * frame:], xb[fb * frame:]
n = min(len(sa), len(sb))
# What the case recorded: its cycles less the marker's (the rest is the
# silence after it, as long as each run happened to take).
tail = lambda s: len(s.rstrip(b"\0"))
length = max(tail(sa), tail(sb))
if length > n:
    print("%s: DIFFERENT lengths of sound (%d, %d bytes)" % (sys.argv[3], tail(sa), tail(sb)))
    sys.exit(1)
if sa[:length] != sb[:length]:
    i = next(k for k in range(length) if sa[k] != sb[k])
    print("%s: DIFFERENT from frame %d of %d" % (sys.argv[3], i // frame, length // frame))
    sys.exit(1)
loud = sum(1 for k in range(0, length, 4) if sa[k:k + 4] != b"\0\0\0\0")
print("%s: identical, %d frames of sound (%d samples not zero)" % (sys.argv[3], length // frame, loud))
EOF
done
exit $status
