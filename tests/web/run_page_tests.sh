#!/bin/sh
# Builds the web page into the test build's own folder and runs the browser tests on it.
# Exits with 77 (skipped) and says why when emscripten or Chromium is not installed; Firefox
# runs a part of the tests where it is installed.
set -eu
root=${KARTOMIX_SOURCE_DIR:?}
here=$(pwd)
python=${PYTHON:-python3}

if ! command -v em++ >/dev/null 2>&1; then
  echo "web page not tested: emscripten is not installed (sudo apt-get install emscripten)"
  exit 77
fi
if ! "$python" "$root/tests/web/chromium.py" >/dev/null; then
  echo "web page not tested: Chromium is not installed (sudo apt-get install chromium)"
  exit 77
fi
page="$here/web-page"
KARTOMIX_WEB_DIR="$page" sh "$root/scripts/web.sh"
run() {
  "$python" "$root/tests/web/page_test.py" --page "$page" --kartomix "${KARTOMIX_BINARY:?}" \
    --references "${KARTOMIX_REFERENCE_PICTURES:?}" --rom "$root/tests/fixtures/2048.gb" "$@"
}
status=0
run --browser chromium || status=1
# Firefox runs a part of them, where it is installed; CI installs it.
if "$python" "$root/tests/web/firefox.py" >/dev/null; then
  echo "In Firefox:"
  run --browser firefox || status=1
elif [ "${CI:-}" = true ]; then
  echo "web page not tested in Firefox: it is not installed (sudo apt-get install firefox-esr)"
  status=1
else
  # Skipped, and said so, where the rest passed.
  echo "web page tested in Chromium alone: Firefox ESR is not installed (sudo apt-get install firefox-esr)"
  [ $status -ne 0 ] || status=77
fi
exit $status
