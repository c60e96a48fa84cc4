#!/usr/bin/env bash
# Installs what building and running Ulmisynth needs, builds the program in
# build/ with what it carries (pictures, German translation, sounds) and
# starts it; arguments are passed on to the program. ./test.sh later adds the
# tests and benchmarks to the same build folder.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
ulmi_share_compiler_cache
ulmi_install_packages "${ULMI_BUILD_PACKAGES[@]}"
# A new build folder leaves the tests and benchmarks out: their packages are
# not installed here. A folder that ./test.sh has set up keeps them.
options=()
if [ ! -f build/CMakeCache.txt ]; then
  options=(-DULMI_BUILD_TESTS=OFF -DULMI_BUILD_BENCH=OFF)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build build --parallel "$(nproc)" --target ulmi_program
exec build/ulmisynth "$@"
