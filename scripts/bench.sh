#!/bin/sh
# Builds kartomix as it is normally built (RelWithDebInfo) with the benchmark and prints the table of its speed and
# resource targets. Arguments go to the benchmark (--idle-seconds N, --runs N, --no-dialog).
# Installs nothing: strace and dialog are measured when present, skipped with a note if not.
set -eu
cd "$(dirname "$0")/.."
build=${KARTOMIX_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARTOMIX_BENCH=ON \
  -DKARTOMIX_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target kartomix kartomix_bench
"$build/bench/kartomix_bench" --binary "$build/kartomix" "$@"
