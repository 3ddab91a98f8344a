#!/bin/sh
# Builds kartomix as it is normally built (RelWithDebInfo) with the benchmark, and the web page,
# and prints the table of its speed and resource targets. Arguments go to the benchmark
# (--idle-seconds N, --runs N, --no-peers, --loaded).
#   --check   exits with 1 when a target is missed, and writes the table into bench/README.md
#             and its rows without the peers and floors into README.md, between the marker
#             lines of the mode (idle, or loaded with --loaded), missed or not
# Installs what building needs and, where it can, the peers (strace, dialog, whiptail, a
# curses library, Xvfb) and the page's (emscripten, Chromium); with KARTOMIX_NO_INSTALL=1, a
# peer that is missing is skipped with a note.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
kartomix_need "the benchmark" build -- window bench web browser
. "$root/scripts/build-common.sh"
build=${KARTOMIX_BENCH_BUILD_DIR:-$root/build-bench}
kartomix_build "$build" kartomix_bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARTOMIX_BENCH=ON \
  -DKARTOMIX_TESTS=OFF

check=0
mode=idle
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    --loaded) mode=loaded ;;
  esac
done

# The page, where it can be built; its rows say so where it was not.
page=""
if command -v emcc >/dev/null 2>&1; then
  if sh "$root/scripts/web.sh" >"$build/web-build.log" 2>&1; then
    page=${KARTOMIX_WEB_DIR:-$root/build-web}
  else
    echo "kartomix: the web page did not build (see $build/web-build.log); measured without it" >&2
  fi
fi

# Between the lines "<!-- bench: MODE -->" and "<!-- bench: MODE end -->" of FILE, the
# contents of NEW.
replace_block() {
  file=$1
  new=$2
  begin="<!-- bench: $mode -->"
  end="<!-- bench: $mode end -->"
  if ! grep -qxF "$begin" "$file" || ! grep -qxF "$end" "$file"; then
    echo "kartomix: $file has no lines $begin and $end; the table was not copied there" >&2
    return 0
  fi
  awk -v begin="$begin" -v end="$end" -v new="$new" '
    $0 == begin {
      print; print ""
      while ((getline line < new) > 0) print line
      print ""; skip = 1; next
    }
    $0 == end { skip = 0 }
    !skip { print }
  ' "$file" >"$file.new"
  mv "$file.new" "$file"
}

status=0
rm -f "$build/bench-table.md" "$build/bench-summary.md"
"$build/bench/kartomix_bench" --binary "$build/kartomix" ${page:+--web-page "$page"} \
  --markdown "$build/bench-table.md" --summary "$build/bench-summary.md" "$@" || status=$?
if [ "$check" = 1 ] && [ -s "$build/bench-table.md" ]; then
  replace_block "$root/bench/README.md" "$build/bench-table.md"
  replace_block "$root/README.md" "$build/bench-summary.md"
  echo "kartomix: the table of this run is in bench/README.md and README.md ($mode)" >&2
fi
exit "$status"
