#!/bin/sh
# Builds kartomix with its tests and runs every test: unit, scenario, terminal (tmux) and
# window (Xvfb). Fails when a test fails, and when there is no test to run.
#   KARTOMIX_BUILD_DIR   build folder (build/)
#   KARTOMIX_CMAKE_ARGS  more options for cmake, e.g. -DKARTOMIX_SANITIZE=address,undefined
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/build-common.sh
build=${KARTOMIX_BUILD_DIR:-build}
# shellcheck disable=SC2086
kartomix_build "$build" "" -DKARTOMIX_TESTS=ON -DKARTOMIX_WERROR=ON ${KARTOMIX_CMAKE_ARGS:-}
progress=""
if [ -t 1 ]; then progress="--progress"; fi
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error $progress
