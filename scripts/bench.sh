#!/bin/sh
# Builds kartomix as it is normally built (RelWithDebInfo) with the benchmark and prints the table of its speed and
# resource targets. Arguments go to the benchmark (--idle-seconds N, --runs N, --no-peers).
# Installs what building needs and, where it can, the peers (strace, dialog, whiptail, a
# curses library, Xvfb); with KARTOMIX_NO_INSTALL=1, a peer that is missing is skipped with a note.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
kartomix_need "the benchmark" build -- window bench
. "$root/scripts/build-common.sh"
build=${KARTOMIX_BENCH_BUILD_DIR:-$root/build-bench}
kartomix_build "$build" kartomix_bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARTOMIX_BENCH=ON \
  -DKARTOMIX_TESTS=OFF
"$build/bench/kartomix_bench" --binary "$build/kartomix" "$@"
