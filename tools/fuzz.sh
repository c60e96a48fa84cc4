#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each one for a
# bounded time (ULMI_FUZZ_SECONDS of a core each, default 45). Any crash
# fails the script; its input is kept in build-fuzz/artifacts/.
#
# A fuzz target runs on one core, so the targets run at once, each for as
# long as gives it its seconds of a core when they share the machine's
# cores: on 2 cores the three run 68 s side by side, instead of 3 x 45 s
# one after another with a core left idle.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${ULMI_FUZZ_SECONDS:-45}
BUILD=${ULMI_FUZZ_BUILD_DIR:-build-fuzz}
targets=(wav aiff sample)
cores=$(nproc)
sharing=$((cores < ${#targets[@]} ? cores : ${#targets[@]}))
seconds=$(((SECONDS_PER_TARGET * ${#targets[@]} + sharing - 1) / sharing))

cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD/artifacts"

# Small spectrum sample files: a header of 1024 bytes ("SSSample", frame
# time, peak, base frequency, channel, partial and frame counts) and a body
# of float amplitude and frequency pairs.
write_sample_seeds() {
  local dir=$1
  local shape
  for shape in "1 4 3 0.01 100" "2 2 2 0.005 200" "1 3 0 0 0" "16 1 1 0.02 50"; do
    set -- $shape
    local c=$1 p=$2 f=$3 t=$4 b=$5
    {
      printf 'SSSample'
      printf '\x00\x00\x00\x00\x00\x00\x90\x40\x00\x00\x00\x00\x00\x00\x90\x40\x01\x00\x00\x00\x00\x00\x00\x00'
      perl -e 'print pack("d<d<d<", $ARGV[0], 0, $ARGV[1]), "\0" x 8, pack("l<l<l<", @ARGV[2..4]), "\0" x 948' \
        "$t" "$b" "$c" "$p" "$f"
      perl -e 'for (1 .. $ARGV[0]) { print pack("f<f<", 0.25, 100 * $_) }' $((c * p * f))
    } > "$dir/seed-$c-$p-$f.sssamp"
  done
}
for target in "${targets[@]}"; do
  corpus="$BUILD/corpus-$target"
  mkdir -p "$corpus"
  # Seeds: small files of the target's format written by sox (or, for
  # spectrum samples, by the function above).
  if { [ "$target" = sample ] || command -v sox >/dev/null; } && [ -z "$(ls -A "$corpus")" ]; then
    if [ "$target" = sample ]; then
      write_sample_seeds "$corpus"
    elif [ "$target" = wav ]; then
      sox -D -n -r 8000 -c 1 -b 8 -e unsigned-integer -t wav "$corpus/seed8.wav" synth 0.002 sine 440
      sox -D -n -r 44100 -c 2 -b 16 -t wav "$corpus/seed16.wav" synth 0.001 sine 440
      sox -D -n -r 48000 -c 3 -b 24 -t wav "$corpus/seed24x.wav" synth 0.001 sine 440
      sox -D -n -r 44100 -c 2 -b 32 -e floating-point -t wav "$corpus/seedf.wav" synth 0.001 sine 440
    else
      sox -D -n -r 8000 -c 1 -b 8 -t aiff "$corpus/seed8.aif" synth 0.002 sine 440
      sox -D -n -r 44100 -c 2 -b 16 -t aiff "$corpus/seed16.aif" synth 0.001 sine 440
      sox -D -n -r 44100 -c 2 -b 32 -e floating-point -t aifc "$corpus/seedf.aif" synth 0.001 sine 440
    fi
  fi
done

# All targets at once, each writing its own log; each log's end is shown
# when all have ended.
pids=()
for target in "${targets[@]}"; do
  dict=audiofile.dict
  [ "$target" = sample ] && dict=sample.dict
  "$BUILD/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -dict="tests/fuzz/$dict" -artifact_prefix="$BUILD/artifacts/$target-" \
    -print_final_stats=1 "$BUILD/corpus-$target" >"$BUILD/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  echo "== fuzz_$target for $seconds s (${#targets[@]} targets at once on $cores cores) =="
  tail -n 25 "$BUILD/fuzz_$target.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target failed (status $status)"
    failed=$status
  fi
done
exit "$failed"
