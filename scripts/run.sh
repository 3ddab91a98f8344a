#!/bin/sh
# Builds kartomix and starts it in this terminal; arguments go to kartomix.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KARTOMIX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DKARTOMIX_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target kartomix >/dev/null
exec "$build/kartomix" "$@"
