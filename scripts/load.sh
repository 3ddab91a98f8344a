# Sourced by the scripts that run under load: a busy loop on every core, for as long as asked.

load_pids=""

# load_start: one busy loop per core, at the priority everything else has.
load_start() {
  cores=$(nproc 2>/dev/null || echo 1)
  i=0
  while [ "$i" -lt "$cores" ]; do
    sh -c 'while :; do :; done' &
    load_pids="$load_pids $!"
    i=$((i + 1))
  done
  echo "kartomix: $cores busy loops running, one per core" >&2
}

load_stop() {
  for pid in $load_pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $load_pids; do wait "$pid" 2>/dev/null || true; done
  load_pids=""
}
