#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy over every source that the Linux build
# compiles: the program, its tests, the fuzz targets, the benchmark and the packaging tools,
# and the project's headers that they include. Fails when there is any finding, listing each
# once; the whole output of every file is kept in the build folder's tidy-logs/.
#   KARTOMIX_TIDY_BUILD_DIR  build folder (build-tidy); configured with clang, never built
#   KARTOMIX_TIDY_JOBS       files checked at once (every core)
#   KARTOMIX_TIDY_ANALYZER   1: the path-sensitive analyser too, which takes far longer
#   Arguments: only the sources whose path contains one of them (src/dos, tests/console_test)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
# clang reads the build's options as the compiler would; the fuzz targets need clang, the
# tests their libraries' headers, the window and the benchmark theirs.
kartomix_need "clang-tidy" build tests window fuzz bench tidy
. scripts/build-common.sh
build=${KARTOMIX_TIDY_BUILD_DIR:-build-tidy}
tidy_jobs=${KARTOMIX_TIDY_JOBS:-$jobs}
extra=""
if [ "${KARTOMIX_TIDY_ANALYZER:-0}" = 1 ]; then
  extra="--checks=clang-analyzer-*,-clang-analyzer-optin.performance.Padding"
fi

mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKARTOMIX_TESTS=ON -DKARTOMIX_FUZZ=ON -DKARTOMIX_BENCH=ON >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "tidy: the configuration failed (see above; $build/configure.log)" >&2
  exit 1
fi
# The one header that the build makes, the window module's identity, which sources include.
if ! cmake --build "$build" --target generated/host/window/window_interface.h \
  >"$build/generate.log" 2>&1; then
  cat "$build/generate.log" >&2
  echo "tidy: the generated header could not be made (see above; $build/generate.log)" >&2
  exit 1
fi

# Each source once (the program's main is in two targets), only the project's own.
sources=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep "^$root/" | sort -u)
if [ $# -gt 0 ]; then
  wanted=""
  for source in $sources; do
    for part in "$@"; do
      case $source in *"$part"*) wanted="$wanted $source" && break ;; esac
    done
  done
  sources=$wanted
fi
if [ -z "$sources" ]; then
  echo "tidy: no source to check" >&2
  exit 1
fi

logs=$build/tidy-logs
rm -rf "$logs"
mkdir -p "$logs"
count=$(echo $sources | wc -w)
echo "tidy: checking $count sources with $tidy_jobs jobs"
start=$(date +%s)
# One log per source; a source with a finding leaves a .failed beside it.
# shellcheck disable=SC2086
printf '%s\n' $sources | xargs -P "$tidy_jobs" -I '{}' sh -c '
  log="$1/$(echo "${2#"$3"/}" | tr / _).log"
  clang-tidy -p "$4" --quiet $5 "$2" >"$log" 2>&1 || touch "${log%.log}.failed"
' tidy "$logs" '{}' "$root" "$build" "$extra" || true
elapsed=$(($(date +%s) - start))

if ls "$logs"/*.failed >/dev/null 2>&1; then
  # A finding in a header shows once for every source that includes it: listed once here.
  findings=$(cat "$logs"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (error|warning): ' |
    sed "s|^$root/||" | sort -u)
  echo "$findings"
  echo "tidy: $(echo "$findings" | grep -c .) findings, in $(echo "$findings" | cut -d: -f1 |
    sort -u | wc -l) files, after ${elapsed}s; each with its code in $logs/" >&2
  exit 1
fi
echo "tidy: no finding in $count sources and the headers they include, in ${elapsed}s"
