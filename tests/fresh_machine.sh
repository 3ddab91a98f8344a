#!/bin/sh
# The README's commands on new Debian 12 systems, as a newcomer types them:
#   1. an ordinary user with sudo and git clones the commit being tested and runs the run
#      command (with --version, then with "fim" on its input) and the test command; both pass,
#      and no test is skipped for want of a package;
#   2. root on a system without sudo, without git and without apt's lists runs the run
#      command; then, with SDL removed and only the suite's own packages added, the test
#      command with the installer turned off builds and passes, naming the window's and the
#      page's tests as skipped.
# Each system is a debootstrap chroot (tests/chroot.sh), removed with its mounts at the end.
# Root only; slow (it installs and builds everything twice): part of .ci/run, not the suite.
# Prints the time of each command.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/chroot.sh"
. "$root/scripts/packages.sh"

fail() {
  echo "fresh_machine: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root, to make the chroots"
command -v debootstrap >/dev/null 2>&1 || fail "needs debootstrap (apt-get install debootstrap)"

# The commands as the README writes them.
readme=$root/README.md
clone=$(sed -n 's/^    \(git clone [^ ]* [^ ]*\)$/\1/p' "$readme" | head -n 1)
folder=${clone##* }
[ -n "$clone" ] || fail "the README shows no 'git clone URL FOLDER' line"
grep -qx "    cd $folder" "$readme" || fail "the README does not cd into $folder"
for command in scripts/run.sh scripts/test.sh; do
  grep -qx "    $command" "$readme" || fail "the README does not show '$command' as a command"
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kartomix-fresh-XXXXXX")
cleanup() {
  status=$?
  cleanup_chroot "$work/user" || status=1
  cleanup_chroot "$work/root" || status=1
  # Never into a mount that could not be undone (the machine's /dev among them).
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The commit being tested, as the one branch of a repository to clone.
git clone -q --bare --no-hardlinks "$root" "$work/kartomix.git"

times=""
# timed NAME CMD...: runs CMD, keeps its time for the table, fails the check when it fails.
timed() {
  name=$1
  shift
  start=$(date +%s)
  printf "fresh_machine: %s\n" "$name" >&2
  "$@" || fail "$name failed"
  times="$times$(printf '%6ss  %s' $(($(date +%s) - start)) "$name")
"
}

# ---- an ordinary user with sudo ------------------------------------------------------------
timed "a new minimal Debian 12 (debootstrap)" make_chroot "$work/user"
timed "root adds sudo and git" in_chroot "$work/user" \
  "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo git >/dev/null"
in_chroot "$work/user" "useradd -m -s /bin/bash -G sudo newcomer &&
  echo 'newcomer ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/newcomer &&
  chmod 440 /etc/sudoers.d/newcomer"
mkdir -p "$work/user/srv"
cp -a "$work/kartomix.git" "$work/user/srv/kartomix.git"
# Git clones only from a repository of the user's own.
in_chroot "$work/user" "chown -R newcomer: /srv/kartomix.git"
user_clone=$(printf '%s' "$clone" | sed "s|^git clone [^ ]*|git clone -q /srv/kartomix.git|")
timed "newcomer: $clone" as_user "$work/user" newcomer "$user_clone"

version=$(sed -n 's/^project(kartomix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
check_version() {
  printed=$(as_user "$work/$1" "$2" "cd $folder && scripts/run.sh --version" 2>"$work/$1.run.log") ||
    { tail -30 "$work/$1.run.log" >&2; return 1; }
  [ "$printed" = "kartomix $version" ] || { echo "printed '$printed'" >&2; return 1; }
}
timed "newcomer: scripts/run.sh --version (installs, builds)" check_version user newcomer
timed "newcomer: printf 'fim\\n' | scripts/run.sh" \
  as_user "$work/user" newcomer "cd $folder && printf 'fim\\n' | scripts/run.sh >/dev/null"

run_tests() {
  as_user "$work/user" newcomer "cd $folder && scripts/test.sh" >"$work/test.log" 2>&1 ||
    { tail -60 "$work/test.log" >&2; return 1; }
  grep -Eq "^100% tests passed, 0 tests failed out of [1-9][0-9]*" "$work/test.log" ||
    { tail -20 "$work/test.log" >&2; return 1; }
  # A skip is allowed only for what the machine itself cannot give, never for a package.
  if sed -n '/^Skipped: /,$p' "$work/test.log" | grep -Ei "install|built without|not found|missing"; then
    echo "tests were skipped for want of a package" >&2
    return 1
  fi
  sed -n '/^Skipped: /,$p' "$work/test.log" >&2
}
timed "newcomer: scripts/test.sh (installs, builds, runs every test)" run_tests

# ---- root, without sudo --------------------------------------------------------------------
timed "another new minimal Debian 12" make_chroot "$work/root"
# Cloned from outside, so that the system has neither git nor apt's lists.
git clone -q "$work/kartomix.git" "$work/root/root/$folder"
[ ! -e "$work/root/usr/bin/sudo" ] || fail "the second system has sudo"
check_root() {
  printed=$(in_chroot "$work/root" "cd /root/$folder && scripts/run.sh --version" 2>"$work/root.run.log") ||
    { tail -30 "$work/root.run.log" >&2; return 1; }
  [ "$printed" = "kartomix $version" ] || { echo "printed '$printed'" >&2; return 1; }
}
timed "root: scripts/run.sh --version (installs, builds)" check_root

# ---- the suite with only the packages it cannot do without --------------------------------
# Without SDL, emscripten and Chromium, the installer turned off: it builds and passes, and
# names the window's and the page's tests as skipped.
without_optional() {
  in_chroot "$work/root" "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq libsdl2-dev >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get autoremove -y -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(kartomix_packages tests) >/dev/null" || return 1
  in_chroot "$work/root" "cd /root/$folder && KARTOMIX_NO_INSTALL=1 scripts/test.sh" \
    >"$work/subset.log" 2>&1 || { tail -60 "$work/subset.log" >&2; return 1; }
  grep -Eq "^100% tests passed, 0 tests failed out of [1-9][0-9]*" "$work/subset.log" &&
    grep -q "^  Window.IsBuiltWithSdl2: built without SDL2" "$work/subset.log" &&
    grep -q "^  web_page: web page not tested: emscripten is not installed" "$work/subset.log" ||
    { sed -n '/^Skipped: /,$p' "$work/subset.log" >&2; return 1; }
}
timed "root: KARTOMIX_NO_INSTALL=1 scripts/test.sh without SDL, emscripten or Chromium" without_optional

echo "fresh_machine: both systems behave as the README says; times:"
printf '%s' "$times"
