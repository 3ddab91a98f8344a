#!/bin/sh
# The README's two commands on a scratch copy of this tree in the order that
# tests/fresh_machine.sh does not take (that one runs run.sh, then test.sh, on a new system):
#   test.sh, run.sh --version, then test.sh after a good-dump length was changed: it fails.
# The real tree is only read. Slow, as it builds everything twice from nothing: not part of
# the test suite (which test.sh runs), but of .ci/run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kartomix-readme-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "readme_commands: $*" >&2
  exit 1
}

# The tree as a clone would have it: no build folders, no repository.
copy() {
  mkdir "$scratch/$1"
  (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - .) | (cd "$scratch/$1" && tar -xf -)
}

run_version() {
  printed=$("$scratch/$1/scripts/run.sh" --version 2>"$scratch/$1-run.log") ||
    { cat "$scratch/$1-run.log" >&2; fail "$1: run.sh --version failed"; }
  [ "$printed" = "kartomix 1.0.0" ] || fail "$1: run.sh --version printed '$printed'"
  grep -q "building in .* for the first time" "$scratch/$1-run.log" ||
    fail "$1: run.sh's first build did not say that it was building"
}

# test.sh must pass and show that tests ran.
test_passes() {
  log="$scratch/$1-test-$2.log"
  "$scratch/$1/scripts/test.sh" >"$log" 2>&1 || { tail -40 "$log" >&2; fail "$1: test.sh failed"; }
  grep -Eq "^100% tests passed, 0 tests failed out of [1-9][0-9]*" "$log" ||
    { tail -20 "$log" >&2; fail "$1: test.sh passed without running the tests"; }
}

echo "readme_commands: test.sh, run.sh, a changed good-dump length, test.sh"
copy second
test_passes second 1
run_version second
source=$scratch/second/src/tools/checksum_tool.cpp
sed -i '/kGoodDumpLengths = /s/38788/38789/' "$source"
grep -q 'kGoodDumpLengths = .*38789' "$source" || fail "the good-dump length was not found"
log=$scratch/second-test-2.log
if "$scratch/second/scripts/test.sh" >"$log" 2>&1; then
  fail "test.sh passed with a wrong good-dump length"
fi
grep -Eq "tests passed, [1-9][0-9]* tests? failed" "$log" ||
  { tail -20 "$log" >&2; fail "test.sh failed, but not because a test did"; }
grep -q "CheckSumTool" "$log" || fail "the failing tests are not the CheckSum tool's"
echo "readme_commands: test.sh, then run.sh, behave, and test.sh finds the changed length"
