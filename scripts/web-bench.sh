#!/bin/sh
# Builds the web page (scripts/web.sh) and the program for Linux, whose menu the page must
# show, then measures the page in headless Chromium against its targets, beside a floor page
# that only draws a picture of the same size: the size of the .wasm, the time to the menu, the
# time from a key to the next picture, idle time. Fails when a target is missed, by its median
# or by its 90th percentile. scripts/bench.sh puts the same rows in its table.
#   KARTOMIX_BENCH_BUILD_DIR  where the program for Linux is built (build-run/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
kartomix_need "measuring the web page" build web browser
. "$root/scripts/build-common.sh"
build=${KARTOMIX_BENCH_BUILD_DIR:-$root/build-run}
kartomix_build "$build" kartomix
sh "$root/scripts/web.sh"
exec python3 "$root/bench/web_page.py" --page "${KARTOMIX_WEB_DIR:-$root/build-web}" \
  --kartomix "$build/kartomix" "$@"
