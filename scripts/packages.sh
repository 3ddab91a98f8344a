# Sourced by the scripts: the Debian packages each purpose needs, in this one place, and the one
# way they are installed. A script calls
#   kartomix_need "what it is for" PURPOSE... [-- OPTIONAL PURPOSE...]
# which returns when every package is there and otherwise installs the missing ones with
# apt-get (as root directly, else through sudo), saying first in one line what and why.
#   KARTOMIX_NO_INSTALL=1   print the apt-get line instead; stop with 1 if a package of the
#                           purposes before "--" is missing, go on without the optional ones
# Without a terminal, or with CI set, apt-get is told to ask nothing.

# kartomix_packages PURPOSE: the packages of one purpose.
kartomix_packages() {
  case $1 in
    build) echo "cmake ninja-build g++ pkg-config libpng-dev" ;;
    window) echo "libsdl2-dev" ;;
    # What the suite's tests read back with: GoogleTest, libvterm, tmux, Xvfb and its tools
    # (xprop among them), strace, and python3 for the page's tests.
    tests) echo "libgtest-dev libgmock-dev libvterm-dev tmux xvfb xdotool x11-apps x11-utils imagemagick strace python3" ;;
    web) echo "emscripten" ;;
    # The page's tests drive Chromium and Firefox ESR from Python; its benchmark, Chromium.
    browser) echo "chromium firefox-esr python3" ;;
    fuzz) echo "clang libclang-rt-14-dev" ;;
    # scripts/tidy.sh: clang-tidy reads the build that clang would make.
    tidy) echo "clang clang-tidy" ;;
    bench) echo "strace dialog whiptail libncurses-dev xvfb" ;;
    # dpkg-buildpackage also wants what debian/control's Build-Depends name for the tests.
    package) echo "debhelper lintian desktop-file-utils appstream dpkg-dev binutils file man-db mandoc gzip xvfb xdotool libgtest-dev libvterm-dev pkgconf" ;;
    # The checks on new Debian 12 systems: the README's commands, the packages' install.
    chroots) echo "debootstrap git" ;;
    *)
      echo "kartomix: no list of packages for '$1'" >&2
      return 1
      ;;
  esac
}

# kartomix_missing PURPOSE...: the packages of those purposes that are not installed, once each.
# Variables are local (dash and bash have local), so that no caller's is changed.
kartomix_missing() {
  local missing purpose packages package status
  missing=""
  for purpose in "$@"; do
    packages=$(kartomix_packages "$purpose") || return 1
    for package in $packages; do
      case " $missing " in *" $package "*) continue ;; esac
      status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || status=""
      [ "$status" = installed ] || missing="$missing $package"
    done
  done
  echo "${missing# }"
}

# The megabytes apt-get would download for these packages, or nothing where it cannot tell.
kartomix_download_mb() {
  LC_ALL=C apt-get -qq --print-uris install "$@" 2>/dev/null |
    awk '{ bytes += $3 } END { if (NR > 0) printf "%d", (bytes + 999999) / 1000000 }'
}

# True when apt knows every one of these packages (its lists may be empty on a new system).
kartomix_apt_knows() {
  local package
  for package in "$@"; do
    LC_ALL=C apt-cache policy "$package" 2>/dev/null | grep -q 'Candidate: [^(]' || return 1
  done
}

kartomix_need() {
  local why required optional missing as_root line size size_note still
  why=$1
  shift
  required=""
  optional=""
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    required="$required $1"
    shift
  done
  [ $# -eq 0 ] || shift
  optional="$*"
  # shellcheck disable=SC2086
  missing=$(kartomix_missing $required $optional) || exit 1
  [ -n "$missing" ] || return 0
  if [ "$(id -u)" = 0 ]; then as_root=""; else as_root="sudo "; fi
  line="${as_root}apt-get install $missing"
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
    echo "kartomix: $why needs these Debian packages, which are missing: $missing" >&2
    echo "kartomix: this system has no apt-get; install them (or their counterparts) and try again" >&2
    exit 1
  fi
  if [ "${KARTOMIX_NO_INSTALL:-0}" = 1 ]; then
    echo "kartomix: $why needs packages that are not installed; install them with:" >&2
    echo "  $line" >&2
    # shellcheck disable=SC2086
    [ -z "$(kartomix_missing $required)" ] || exit 1
    echo "kartomix: going on without them (KARTOMIX_NO_INSTALL=1): what needs them is left out" >&2
    return 0
  fi
  if [ -n "$as_root" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "kartomix: $why needs packages that are not installed, and there is no sudo here; as root, run:" >&2
    echo "  apt-get install $missing" >&2
    exit 1
  fi
  # A new system's apt has no lists yet; apt-get update needs root, as the install does.
  # shellcheck disable=SC2086
  if ! kartomix_apt_knows $missing; then
    echo "kartomix: reading the package lists first (${as_root}apt-get update)" >&2
    ${as_root}apt-get update -qq >&2 || {
      echo "kartomix: apt-get update failed" >&2
      exit 1
    }
  fi
  # shellcheck disable=SC2086
  size=$(kartomix_download_mb $missing)
  size_note=""
  if [ -n "$size" ] && [ "$size" -ge 20 ]; then size_note=" (about $size MB to download)"; fi
  echo "kartomix: $why needs packages that are not installed; installing them$size_note: $line" >&2
  # shellcheck disable=SC2086
  if [ ! -t 0 ] || [ -n "${CI:-}" ]; then
    ${as_root}env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing </dev/null >&2
  else
    ${as_root}apt-get install $missing >&2
  fi || {
    echo "kartomix: the packages were not installed; install them with: $line" >&2
    exit 1
  }
  # shellcheck disable=SC2086
  still=$(kartomix_missing $required $optional)
  if [ -n "$still" ]; then
    echo "kartomix: still missing after the install: $still" >&2
    exit 1
  fi
}
