#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one from its seed corpus for a
# bounded number of runs. Exits non-zero if any target finds a crash or a broken rule; the
# input that did it is kept in the build directory's fuzz-findings/.
#   KARTOMIX_FUZZ_RUNS (20000)  runs per target
#   KARTOMIX_FUZZ_SEED (1)      libFuzzer's random seed; 0 picks a new one each time
#   KARTOMIX_FUZZ_BUILD_DIR     build directory (build-fuzz)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
kartomix_need "fuzzing" build fuzz
. scripts/build-common.sh
build=${KARTOMIX_FUZZ_BUILD_DIR:-build-fuzz}
runs=${KARTOMIX_FUZZ_RUNS:-20000}
seed=${KARTOMIX_FUZZ_SEED:-1}

export CC="${CC:-clang}" CXX="${CXX:-clang++}"
kartomix_build "$build" fuzz_targets -DKARTOMIX_FUZZ=ON -DKARTOMIX_TESTS=OFF

findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=""
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/${name}_fuzz"
  if [ ! -x "$target" ]; then
    echo "fuzz: no target for the corpus $corpus" >&2
    failed="$failed $name"
    continue
  fi
  # New inputs go to a scratch corpus; the committed seeds are only read.
  scratch="$build/fuzz-corpus/$name"
  mkdir -p "$scratch"
  log="$build/fuzz-$name.log"
  if "$target" -runs="$runs" -seed="$seed" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name-" "$scratch" "$corpus" >"$log" 2>&1; then
    echo "fuzz: $name: $(grep -E '^(#[0-9]+[[:space:]]+DONE|Done)' "$log" | tail -1)"
  else
    echo "fuzz: $name: FINDING (log: $log)" >&2
    grep -v '^ *#[0-9]* 0x' "$log" | tail -40 >&2
    failed="$failed $name"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed" >&2
  exit 1
fi
echo "fuzz: every target ran $runs times without a finding"
