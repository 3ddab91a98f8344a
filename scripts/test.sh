#!/bin/sh
# Builds kartomix with its tests and runs every test: unit, scenario, terminal (tmux), window
# (Xvfb) and the web page (headless Chromium). Installs the Debian packages the whole suite
# needs when they are missing, so that no test is skipped for want of one. Fails when a test
# fails, and when there is no test to run; ends by naming each test that was skipped, and why.
#   KARTOMIX_BUILD_DIR   build folder (build/)
#   KARTOMIX_CMAKE_ARGS  more options for cmake, e.g. -DKARTOMIX_SANITIZE=address,undefined
#   KARTOMIX_NO_INSTALL  1: install nothing; without the optional packages, their tests are
#                        left out or skipped
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
kartomix_need "the test suite" build tests -- window web browser
. scripts/build-common.sh
build=${KARTOMIX_BUILD_DIR:-build}
# shellcheck disable=SC2086
kartomix_build "$build" "" -DKARTOMIX_TESTS=ON -DKARTOMIX_WERROR=ON ${KARTOMIX_CMAKE_ARGS:-}
progress=""
if [ -t 1 ]; then progress="--progress"; fi
log=$build/ctest.log
rm -f "$log.status"
{
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error \
    $progress 2>&1 || echo $? >"$log.status"
} | tee "$log"
status=0
if [ -f "$log.status" ]; then status=$(cat "$log.status") && rm -f "$log.status"; fi

# ctest lists the tests that did not run; the reason is what each printed when it skipped: the
# line after GoogleTest's "Skipped", or a script's last line.
skipped=$(sed -n 's/^[ \t]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
if [ -n "$skipped" ]; then
  count=$(printf '%s\n' "$skipped" | wc -l)
  echo "Skipped: $count tests, each for a reason this machine gives:"
  printf '%s\n' "$skipped" | while IFS= read -r name; do
    reason=$(awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); current = $0; next }
      current != name { next }
      /^<end of output>$/ { exit }
      /^Output:$/ { out = 1; next }
      !out || /^-+$/ { next }
      skipped_next { print; exit }
      /: Skipped$/ { skipped_next = 1; next }
      NF && !/^(Running main|Note: Google Test|\[)/ { last = $0 }
      END { if (!skipped_next && last != "") print last }
    ' "$build/Testing/Temporary/LastTest.log" | head -n 1)
    echo "  $name: ${reason:-no reason given}"
  done
fi
exit $status
