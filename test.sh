#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
ulmi_install_packages "${ULMI_BUILD_PACKAGES[@]}" "${ULMI_TEST_PACKAGES[@]}"
BUILD_DIR=${ULMI_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ULMI_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
