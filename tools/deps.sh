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
    # jackd2 asks whether JACK may run with real-time priority: no (the
    # tests' server runs without), and never wait for an answer.
    if [[ " ${missing[*]} " == *" jackd2 "* ]]; then
      echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# PipeWire's own ALSA plug-in, for the tests that play through it as a
# Debian 12 desktop does. Its package, pipewire-alsa, cannot be installed
# beside pulseaudio, which the PulseAudio tests need, so its files (the two
# plug-in libraries and its two ALSA configuration files) are unpacked from
# the package of the installed pipewire's version into a folder of the
# tests' own; the tests' ALSA configuration names them by their full paths
# (tests/audio/support/PipeWireServer.h). Nothing is done when that version
# is there already, or where pipewire is not installed (those tests skip).
ULMI_PIPEWIRE_ALSA_DIR=${ULMI_PIPEWIRE_ALSA_DIR:-/var/cache/ulmisynth-test/pipewire-alsa}
ulmi_unpack_pipewire_alsa() {
  local dir=$ULMI_PIPEWIRE_ALSA_DIR version
  version=$(dpkg-query -W -f='${Version}' pipewire 2>/dev/null) || return 0
  [ -n "$version" ] || return 0
  if [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ] \
    && [ -f "$dir/libasound_module_pcm_pipewire.so" ] && [ -f "$dir/libasound_module_ctl_pipewire.so" ]; then
    return 0
  fi
  echo "Unpacking pipewire-alsa $version into $dir"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local work
  work=$(mktemp -d)
  # apt's download user cannot write into a folder only we may enter.
  local get=(apt-get download -qq -o APT::Sandbox::User="$(id -un)" "pipewire-alsa=$version")
  if ! (cd "$work" && "${get[@]}" 2>/dev/null); then
    $sudo apt-get update -qq
    (cd "$work" && "${get[@]}") || { rm -rf "$work"; echo "pipewire-alsa $version cannot be had" >&2; return 1; }
  fi
  dpkg-deb -x "$work"/pipewire-alsa_*.deb "$work/root"
  local files=("$work"/root/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so
    "$work"/root/usr/lib/*/alsa-lib/libasound_module_ctl_pipewire.so
    "$work"/root/usr/share/alsa/alsa.conf.d/50-pipewire.conf
    "$work"/root/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf)
  echo "$version" >"$work/version"
  # Put in place whole: a folder half written is never taken for done.
  $sudo mkdir -p "$(dirname "$dir")"
  $sudo rm -rf "$dir.new"
  $sudo mkdir "$dir.new"
  $sudo cp "${files[@]}" "$work/version" "$dir.new/"
  $sudo rm -rf "$dir"
  $sudo mv "$dir.new" "$dir"
  rm -rf "$work"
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
# run of the program; sound servers of the tests' own, to play through them
# as desktops do: PulseAudio, its tools and ALSA's plug-in for it; JACK
# (jackd2, and libjack's headers for the tests' own JACK client); PipeWire
# with wireplumber and pipewire-pulse (PipeWire's ALSA plug-in comes from
# ulmi_unpack_pipewire_alsa above).
ULMI_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libsndfile1-dev sox clang libclang-rt-14-dev xvfb xauth xdotool libxcb1-dev
  pulseaudio pulseaudio-utils libasound2-plugins
  jackd2 libjack-jackd2-dev
  pipewire pipewire-bin libpipewire-0.3-modules wireplumber pipewire-pulse)
# What .ci/run adds: a compiler cache kept between runs.
ULMI_CI_PACKAGES=(ccache)
