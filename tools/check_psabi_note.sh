#!/usr/bin/env bash
# Fails when compiling a file with 32-byte vector helpers prints g++'s note
# "the ABI for passing parameters with 32-byte alignment has changed in GCC
# 4.6" (or another -Wpsabi message). Those helpers are always inlined, so
# the note does not apply; it ignores diagnostic pragmas, so each such file
# is compiled with -Wno-psabi (spectral/CMakeLists.txt).
#
# The files are the sources that declare a 32-byte vector type or include a
# header that does. Each is compiled again with the build's own command (a
# Ninja build's), without the compiler cache and into a temporary folder:
# the build itself is left as it is. Other generators: exit 77 (skipped).
# Usage: tools/check_psabi_note.sh SOURCE_DIR BUILD_DIR NINJA
set -euo pipefail
src=${1:?usage: check_psabi_note.sh SOURCE_DIR BUILD_DIR NINJA}
build=${2:?usage: check_psabi_note.sh SOURCE_DIR BUILD_DIR NINJA}
ninja=${3:-ninja}
src=$(cd "$src" && pwd)
if [ ! -f "$build/build.ninja" ]; then
  echo "not a Ninja build: $build"
  exit 77
fi

folders=(core audio spectral controls views app tests bench tools)
wide='vector_size *\( *32 *\)'
cd "$src"
headers=$(grep -rlE --include='*.h' "$wide" "${folders[@]}" 2>/dev/null || true)
sources=$(grep -rlE --include='*.cpp' "$wide" "${folders[@]}" 2>/dev/null || true)
for h in $headers; do
  sources+=$'\n'$(grep -rlF --include='*.cpp' "#include \"$h\"" "${folders[@]}" 2>/dev/null || true)
done
sources=$(printf '%s\n' $sources | sort -u)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$ninja" -C "$build" -t commands >"$tmp/commands" 2>/dev/null

checked=0
failed=0
for s in $sources; do
  # A source may be compiled into more than one target.
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    command=${command#*ccache }
    command=$(printf '%s' "$command" | sed -E "s# -o [^ ]+# -o $tmp/object.o#; s# -MF [^ ]+# -MF $tmp/object.d#")
    if ! (cd "$build" && sh -c "$command") >"$tmp/out" 2>&1; then
      echo "FAILED to compile $s:"
      cat "$tmp/out"
      failed=1
    elif grep -qE 'ABI for passing parameters|-Wpsabi|changes the ABI' "$tmp/out"; then
      echo "$s prints the vector ABI note:"
      cat "$tmp/out"
      failed=1
    fi
    checked=$((checked + 1))
  done < <(grep -F -- " -c $src/$s" "$tmp/commands" | grep -E -- " -c $src/$s\$" || true)
done
if [ "$checked" -eq 0 ]; then
  echo "no file with 32-byte vectors found in the build's commands"
  exit 1
fi
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "$checked compiles of files with 32-byte vectors, no ABI note"
