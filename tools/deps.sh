#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is
# missing, so a second run does no work. Sourced by run.sh (the program's
# packages only), test.sh (both lists) and .ci/run.
ulmi_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# With ccache as the compiler launcher (CMAKE_CXX_COMPILER_LAUNCHER=ccache),
# run.sh's and test.sh's builds share the cache between clones in any
# folders, as CI's do (.ci/run sets the same two): paths are hashed relative
# to the clone, and the build folder's path stays out of the hash even with
# -g (whose line tables then name the folder that compiled an object first).
# Without ccache both settings do nothing.
ulmi_share_compiler_cache() {
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=1
}

# What building and running the program needs: all that run.sh installs.
# DejaVu Sans stands in for the fonts the panels name, so text looks and
# measures the same everywhere; qttools5-dev-tools compiles the German
# translation, and qttranslations5-l10n holds Qt's own German texts (file
# and message dialogs, key names in the menu).
ULMI_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools qttranslations5-l10n portaudio19-dev
  fonts-dejavu-core)
# What test.sh adds for the tests and benchmarks: GoogleTest, Google
# Benchmark, FFTW as the benchmarks' reference, libsndfile and sox as
# independent audio file tools, clang for the fuzz targets, an X server (Xvfb,
# xdotool to click, libxcb to read the window's pixels) for the end-to-end
# run of the program; a PulseAudio server of the tests' own, its tools and
# ALSA's plug-in for it, to play through a sound server as desktops do.
ULMI_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libsndfile1-dev sox clang libclang-rt-14-dev xvfb xauth xdotool libxcb1-dev
  pulseaudio pulseaudio-utils libasound2-plugins)
# What .ci/run adds: a compiler cache kept between runs.
ULMI_CI_PACKAGES=(ccache)
