#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts Ulmisynth.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
ulmi_install_packages "${ULMI_BUILD_PACKAGES[@]}" "${ULMI_TEST_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)"
if [ -x build/ulmisynth ]; then
  exec build/ulmisynth
else
  echo "Everything is built, but the program itself is not built yet."
fi
