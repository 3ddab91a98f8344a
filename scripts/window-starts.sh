#!/bin/sh
# Starts `kartomix --window` N times in a row (1000 by default) on an Xvfb of its own while
# every core is busy, and fails naming each start whose window did not open, with what the
# program said. Each start waits for its window on the X server, then ends the program with
# SIGTERM, which must give 143.
#   scripts/window-starts.sh [N]
#   KARTOMIX_BUILD_DIR   build folder with the program (build/); built when missing
#   KARTOMIX_LOAD=0      no busy loops
# Needs Xvfb and xdotool.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/load.sh
starts=${1:-1000}
build=${KARTOMIX_BUILD_DIR:-build}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "kartomix: $tool is not installed" >&2; exit 2; }
done
if [ ! -x "$build/kartomix" ] || [ ! -f "$build/kartomix-window.so" ]; then
  . scripts/build-common.sh
  kartomix_build "$build" kartomix
fi
program=$(cd "$build" && pwd)/kartomix

scratch=$(mktemp -d /tmp/kartomix-starts-XXXXXX)
xvfb=""
cleanup() {
  load_stop
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server picks its own display number and writes it once it listens.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$scratch/display"
export DISPLAY=":$number"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
# No sound card is needed to open a window.
export SDL_AUDIODRIVER=none-here

if [ "${KARTOMIX_LOAD:-1}" != 0 ]; then load_start; fi

failed=0
started=$(date +%s)
i=1
while [ "$i" -le "$starts" ]; do
  (cd "$scratch" && exec "$program" --window) </dev/null >/dev/null 2>"$scratch/stderr" &
  pid=$!
  opened=no
  # 30 s for the window to appear, however slow the machine is.
  tries=0
  while [ "$tries" -lt 600 ]; do
    if xdotool search --pid "$pid" --name '^kartomix' >/dev/null 2>&1; then
      opened=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
    tries=$((tries + 1))
  done
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  if [ "$opened" != yes ] || [ "$status" != 143 ]; then
    failed=$((failed + 1))
    echo "start $i: window opened: $opened, exit status $status: $(cat "$scratch/stderr")"
  fi
  i=$((i + 1))
done
echo "kartomix: $starts starts of --window on $DISPLAY, $failed failed, in $(($(date +%s) - started)) s"
[ "$failed" = 0 ]
