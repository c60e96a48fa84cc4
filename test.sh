#!/usr/bin/env bash
# Installs what is missing, builds the program, tests and benchmarks in
# build/ (not the tools run by hand: target ulmi_tools) and runs every test
# through ctest. After ./run.sh only the parts it left out are compiled.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
ulmi_share_compiler_cache
ulmi_install_packages "${ULMI_BUILD_PACKAGES[@]}" "${ULMI_TEST_PACKAGES[@]}"
ulmi_unpack_pipewire_alsa
BUILD_DIR=${ULMI_BUILD_DIR:-build}
# Named on every run: ./run.sh turns both off in a new build folder.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULMI_BUILD_TESTS=ON -DULMI_BUILD_BENCH=ON \
  ${ULMI_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
