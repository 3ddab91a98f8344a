#!/bin/sh
# Builds kartomix and starts it in this terminal; arguments go to kartomix. It builds in a
# folder of its own (build-run/), so that it never changes what the test script builds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-common.sh"
build=${KARTOMIX_RUN_BUILD_DIR:-$root/build-run}
kartomix_build "$build" kartomix -DKARTOMIX_TESTS=OFF
exec "$build/kartomix" "$@"
