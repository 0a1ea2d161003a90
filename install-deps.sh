#!/usr/bin/env bash
# Installs what Vornel needs to build, run and test, from Debian's own packages; the
# same names serve Debian 12 (bookworm) and 13 (trixie).
# Safe to run again; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev          # image and video work, with its FFmpeg video back end
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev  # FFmpeg's own libraries: the trail video's writer
  qtbase5-dev            # the chooser window; Debian's OpenCV draws its previews with Qt 5 too
  libqt5svg5             # Qt's SVG plugins, which draw the windows' icon
  googletest libgtest-dev libbenchmark-dev
  ffmpeg                 # ffprobe, to check the movies the tests write
  chromium               # a real browser, for what a browser must play
  xvfb xauth xdotool     # real windows in tests, without a desktop
  x11-utils              # xprop, to read a window's icon in tests
  openbox                # a small window manager: where windows land with frames around them
  tmux                   # a terminal whose screen tests can read, for the status line
  strace                 # which file calls a run makes, and failures injected into them
  dbus-daemon dbus-bin   # a private session bus, on which tests stand in for the desktop's file manager
  dpkg-dev file          # the .deb: dpkg-shlibdeps finds its library dependencies
  desktop-file-utils appstream lintian man-db  # checks of the .deb and what it installs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
