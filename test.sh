#!/usr/bin/env bash
# Installs what is needed, builds Vornel with its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_TESTS=ON > /dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
