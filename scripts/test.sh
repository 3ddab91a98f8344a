#!/bin/sh
# Builds kartomix and runs every test: unit, scenario, terminal (tmux) and window (Xvfb).
set -eu
cd "$(dirname "$0")/.."
build=${KARTOMIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DKARTOMIX_WERROR=ON ${KARTOMIX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 300
