#!/bin/sh
# Builds kartomix as it is normally built (RelWithDebInfo) with the benchmark and prints the table of its speed and
# resource targets. Arguments go to the benchmark (--idle-seconds N, --runs N, --no-peers).
# Installs nothing: strace, dialog, whiptail and Xvfb are used when present, skipped with a note if not.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-common.sh"
build=${KARTOMIX_BENCH_BUILD_DIR:-$root/build-bench}
kartomix_build "$build" kartomix_bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARTOMIX_BENCH=ON \
  -DKARTOMIX_TESTS=OFF
"$build/bench/kartomix_bench" --binary "$build/kartomix" "$@"
