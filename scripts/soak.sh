#!/bin/sh
# Runs the tests that reach the world outside their process (the terminal, window, page and
# child-program tests, by their labels) N times in a row (100 by default) while a busy loop
# runs on every core, then prints each test that ever failed and fails if there is one.
#   scripts/soak.sh [N]
#   KARTOMIX_BUILD_DIR   build folder (build/)
#   KARTOMIX_CMAKE_ARGS  more options for cmake, e.g. -DKARTOMIX_SANITIZE=address,undefined
#   KARTOMIX_SOAK_LABELS the labels to run (terminal|window|page|child)
#   KARTOMIX_LOAD=0      no busy loops
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
kartomix_need "the soak" build tests -- window web browser
. scripts/build-common.sh
. scripts/load.sh
repeats=${1:-100}
build=${KARTOMIX_BUILD_DIR:-build}
labels=${KARTOMIX_SOAK_LABELS:-terminal|window|page|child}
# shellcheck disable=SC2086
kartomix_build "$build" "" -DKARTOMIX_TESTS=ON -DKARTOMIX_WERROR=ON ${KARTOMIX_CMAKE_ARGS:-}

scratch=$(mktemp -d /tmp/kartomix-soak-XXXXXX)
trap 'load_stop; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
if [ "${KARTOMIX_LOAD:-1}" != 0 ]; then load_start; fi
started=$(date +%s)
# A test is run again until it fails, at most N times; the others go on. The page's browser
# test runs alone in a suite (it starts Chromium), so it goes beside the rest, not after it.
ctest --test-dir "$build" -L "$labels" -E '^web_page$' --repeat "until-fail:$repeats" -j "$jobs" \
  --timeout 300 --no-tests=error --output-on-failure >"$scratch/rest.log" 2>&1 &
rest=$!
if ctest --test-dir "$build" -N -L "$labels" -R '^web_page$' | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir "$build" -L "$labels" -R '^web_page$' --repeat "until-fail:$repeats" \
    --timeout 600 --output-on-failure >"$scratch/page.log" 2>&1 || true
fi
wait "$rest" || true
load_stop
seconds=$(($(date +%s) - started))
cat "$scratch"/*.log >"$build/soak.log"
count=$(ctest --test-dir "$build" -N -L "$labels" | sed -n 's/^Total Tests: //p')
# ctest's summary: a line "  NNN - Name (Failed)" for each test that failed, or timed out.
failures=$(grep -a -E '^[[:space:]]+[0-9]+ - .* \((Failed|Timeout|Exception|Not Run|SEGFAULT|Subprocess aborted)[^)]*\)$' \
  "$build/soak.log" | sed -E 's/^[[:space:]]+[0-9]+ - //' | sort -u || true)
if grep -a -q -E '^100% tests passed|^No tests were found' "$scratch/rest.log" && [ -z "$failures" ] &&
  { [ ! -f "$scratch/page.log" ] || grep -a -q -E '^100% tests passed|^No tests were found' "$scratch/page.log"; }; then
  echo "kartomix: $count tests ($labels), $repeats times each under load: none failed, in $seconds s"
  exit 0
fi
echo "kartomix: $count tests ($labels), up to $repeats times each under load, in $seconds s; failed:"
if [ -n "$failures" ]; then
  echo "$failures" | sed 's/^/  /'
else
  tail -n 20 "$build/soak.log"
fi
echo "kartomix: their output is in $build/soak.log"
exit 1
