#!/usr/bin/env bash
# Vornel for 64-bit Windows, from this Debian 12 machine: installs the cross tools,
# cross-builds the libraries from Debian's sources once (into a cache outside this
# folder, reused by every clone), builds Vornel with the same CMake project, makes
# build-windows/vornel-<version>-win64.zip and the installer beside it, and tests
# the program, the zip and the installer under Wine.
#
#   ./make-windows.sh            all of it
#   ./make-windows.sh --no-test  without the tests under Wine
set -euo pipefail
cd "$(dirname "$0")"
run_tests=true
[ "${1:-}" = "--no-test" ] && run_tests=false

stage_times=()
stage() {  # stage NAME COMMAND...: runs it and notes how long it took
  local name=$1 started=$SECONDS
  shift
  echo "make-windows: $name" >&2
  "$@"
  stage_times+=("$(printf '%-22s %3d min %02d s' "$name" $(( (SECONDS - started) / 60 )) $(( (SECONDS - started) % 60 )))")
}

install_tools() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    libz-mingw-w64-dev nasm meson cmake ninja-build make pkg-config dpkg-dev  # the libraries' builds
    librsvg2-bin icoutils                  # the program's icon, drawn from its SVG
    nsis zip                               # the installer and the zip
    wine wine64 xvfb xauth xdotool xclip ffmpeg  # the tests under Wine
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ./install-deps.sh  # the Linux build the tests compare with
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_libraries() {
  prefixes=$(windows/build-libraries.sh | tail -n 1)
}

build_vornel() {
  # Only the program: the tests run on Linux, and under Wine from windows/test-wine.sh.
  mkdir -p build-windows
  # A cache keeps what it found in the libraries' folders (OpenCV's own, FFmpeg's flags)
  # even when they change: configured afresh when the libraries are others.
  cmp -s "$prefixes" build-windows/prefixes.cmake || rm -f build-windows/CMakeCache.txt
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/windows/mingw-w64.cmake" -DVORNEL_TESTS=OFF \
    -DVORNEL_WINDOWS_PREFIXES="$prefixes" \
    -DCMAKE_PREFIX_PATH="$(sed -n 's/^set(VORNEL_WINDOWS_\(QT\|OPENCV\) "\(.*\)")$/\2/p' "$prefixes" | paste -sd';')" \
    > build-windows/build.log
  cp "$prefixes" build-windows/prefixes.cmake
  cmake --build build-windows --target vornel vornel_console >> build-windows/build.log || { tail -n 30 build-windows/build.log >&2; exit 1; }
}

make_packages() {
  (cd build-windows && cpack > cpack.log 2>&1) || { cat build-windows/cpack.log >&2; exit 1; }
  ls -l build-windows/vornel-*-win64.zip build-windows/vornel-*-win64.exe >&2
}

test_under_wine() {
  windows/test-wine.sh build-windows
}

stage "tools" install_tools
stage "libraries" build_libraries
stage "vornel" build_vornel
stage "zip and installer" make_packages
$run_tests && stage "tests under Wine" test_under_wine

echo "make-windows: how long each stage took:" >&2
printf '  %s\n' "${stage_times[@]}" >&2
echo "make-windows: the zip:       $PWD/$(ls build-windows/vornel-*-win64.zip)"
echo "make-windows: the installer: $PWD/$(ls build-windows/vornel-*-win64.exe)"
