# Sourced by the scripts: configures and builds in a folder of their own, with every core.
# The configuration's output is kept in the folder and shown only when it fails; the build
# shows one line of progress in a terminal (ninja's own) and every step in a log.

jobs=$(nproc 2>/dev/null || echo 1)

# kartomix_build FOLDER TARGET [CMAKE OPTION...]: TARGET "" builds everything.
kartomix_build() {
  folder=$1
  target=$2
  shift 2
  if [ ! -f "$folder/build.ninja" ]; then
    echo "kartomix: building in $folder for the first time, with $jobs jobs; this takes a few minutes" >&2
  fi
  mkdir -p "$folder"
  if ! cmake -S "$root" -B "$folder" -G Ninja "$@" >"$folder/configure.log" 2>&1; then
    cat "$folder/configure.log" >&2
    echo "kartomix: the configuration failed (see above; $folder/configure.log)" >&2
    return 1
  fi
  if [ -n "$target" ]; then
    cmake --build "$folder" -j "$jobs" --target "$target" >&2
  else
    cmake --build "$folder" -j "$jobs" >&2
  fi
}
