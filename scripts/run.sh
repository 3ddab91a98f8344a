#!/bin/sh
# Builds kartomix and starts it in this terminal; arguments go to kartomix. Installs the
# Debian packages that building, running and the window need when they are missing. It builds
# in a folder of its own (build-run/), so that it never changes what the test script builds,
# and builds all that `cmake --install build-run` installs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
kartomix_need "building and running kartomix" build -- window
. "$root/scripts/build-common.sh"
build=${KARTOMIX_RUN_BUILD_DIR:-$root/build-run}
kartomix_build "$build" "" -DKARTOMIX_TESTS=OFF
exec "$build/kartomix" "$@"
