#!/bin/sh
# Builds the web page into build-web/: index.html, kartomix.js and kartomix.wasm, the web app
# manifest with its icons and the service worker, nothing else, to be served as static files
# (python3 -m http.server in build-web/). Needs Debian's emscripten; downloads nothing. The
# objects are kept in build-web-objects/.
#   KARTOMIX_WEB_DIR  where the page goes (build-web/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/build-common.sh
page=${KARTOMIX_WEB_DIR:-$root/build-web}
objects=$page-objects

. scripts/packages.sh
kartomix_need "building the web page" build web
# Debian's emscripten runs its tools with the machine's Node.js, which must find Debian's acorn.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
if [ ! -f "$objects/build.ninja" ]; then
  echo "kartomix: building the web page in $objects for the first time, with $jobs jobs" >&2
fi
mkdir -p "$objects"
# Configured with emscripten, the project builds the program's own code and the page alone.
if ! emcmake cmake -S "$root" -B "$objects" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARTOMIX_WERROR=ON >"$objects/configure.log" 2>&1; then
  cat "$objects/configure.log" >&2
  echo "kartomix: the configuration failed (see above; $objects/configure.log)" >&2
  exit 1
fi
cmake --build "$objects" -j "$jobs" >&2

mkdir -p "$page/icons"
for file in "$root/web/index.html" "$root/web/service-worker.js" "$root/web/manifest.webmanifest" \
  "$objects/web/kartomix.js" "$objects/web/kartomix.wasm"; do
  cp "$file" "$page/"
done
for size in 48 256; do
  cp "$objects/web/icons/$size.png" "$page/icons/$size.png"
done
echo "kartomix: the page is in $page (serve it with: cd $page && python3 -m http.server)" >&2
