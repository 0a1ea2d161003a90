#!/usr/bin/env bash
# Installs what is needed, builds Vornel, makes the demo movie and runs vornel on it.
set -euo pipefail
cd "$(dirname "$0")"

./install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_TESTS=OFF > /dev/null
cmake --build build

mkdir -p demo-output
build/demo/make_demo_movie demo-output/demo.mp4
build/app/vornel demo-output/demo.mp4
echo
echo "Done. The trail video:  $(pwd)/demo-output/demo_vornel.mov"
echo "      The still image:  $(pwd)/demo-output/demo_vornel.jpg"
