#!/bin/sh
# The Debian packages as a user gets them, on new Debian 12 systems (debootstrap chroots):
#   1. a build system with only build-essential and debian/control's Build-Depends builds the
#      packages of a version one higher (a changelog entry added), with their tests: the
#      Build-Depends are complete;
#   2. on a second system, kartomix alone (no recommends) runs a headless session and
#      --screenshot, and --window names the missing package; with kartomix-window too, both
#      are upgraded to the higher version, which runs; removed and purged with the
#      dependencies they brought, they leave no file behind.
# The packages of this version are built here with dpkg-buildpackage meanwhile, or taken from
# KARTOMIX_PACKAGE_DEBS. Root only;
# slow (two systems, two builds): part of .ci/run, not the suite. Prints each step's time.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

. "$root/tests/chroot.sh"

fail() {
  echo "package_chroot: FAILED: $*" >&2
  exit 1
}
step() { echo "package_chroot: $(date -u +%T) $*"; }
[ "$(id -u)" = 0 ] || fail "needs root, to make the chroots"
for tool in debootstrap dpkg-buildpackage dpkg-parsechangelog git; do
  command -v "$tool" >/dev/null 2>&1 || fail "needs $tool"
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kartomix-packages-XXXXXX")
build_pid=""
cleanup() {
  status=$?
  if [ -n "$build_pid" ]; then kill -- -"$build_pid" 2>/dev/null || true; fi
  cleanup_chroot "$work/build" || status=1
  cleanup_chroot "$work/user" || status=1
  # Never into a mount that could not be undone (the machine's /dev among them).
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started=$(date +%s)

version=$(cd "$root" && dpkg-parsechangelog -SVersion)
next=$(echo "$version" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }')
architecture=$(dpkg --print-architecture)

# The tree as git has it, with what is not committed yet.
copy_tree() {
  mkdir -p "$1"
  git -C "$root" ls-files -c -o --exclude-standard | while IFS= read -r name; do
    if [ -e "$root/$name" ]; then printf '%s\n' "$name"; fi
  done | tar -C "$root" -cf - --no-recursion -T - | tar -C "$1" -xf -
}

# This version's packages: those scripts/package.sh just built from this tree, where they are
# named (KARTOMIX_PACKAGE_DEBS=build-package/debian), else built here while the systems are
# made.
if [ -n "${KARTOMIX_PACKAGE_DEBS:-}" ]; then
  mkdir -p "$work/this"
  cp "$KARTOMIX_PACKAGE_DEBS"/kartomix_"${version}"_"$architecture".deb \
    "$KARTOMIX_PACKAGE_DEBS"/kartomix-window_"${version}"_"$architecture".deb "$work/this/" ||
    fail "no packages of $version in $KARTOMIX_PACKAGE_DEBS"
else
  copy_tree "$work/this/kartomix"
  # In a process group of its own, so that a failure ends the whole build with it.
  (cd "$work/this/kartomix" && exec setsid dpkg-buildpackage -us -uc -b -Pnocheck -j"$(nproc)" \
    >"$work/this.log" 2>&1) &
  build_pid=$!
fi

step "making the build system"
make_chroot "$work/build"
copy_tree "$work/build/root/next/kartomix"
# A release one higher: its changelog entry and the project's version.
{
  printf 'kartomix (%s) unstable; urgency=medium\n\n  * A rebuild for the upgrade check.\n\n' "$next"
  printf ' -- %s  %s\n\n' "$(cd "$root" && dpkg-parsechangelog -SMaintainer)" "$(date -u -R)"
  cat "$root/debian/changelog"
} >"$work/build/root/next/kartomix/debian/changelog"
sed -i "s/^project(kartomix VERSION $version /project(kartomix VERSION $next /" \
  "$work/build/root/next/kartomix/CMakeLists.txt"
grep -q "^project(kartomix VERSION $next " "$work/build/root/next/kartomix/CMakeLists.txt" ||
  fail "CMakeLists.txt: no project(kartomix VERSION $version ...) line to raise"
step "installing build-essential and the Build-Depends there"
in_chroot "$work/build" "export DEBIAN_FRONTEND=noninteractive && apt-get update -qq &&
  apt-get install -y -qq --no-install-recommends build-essential >/dev/null &&
  apt-get build-dep -y -qq --no-install-recommends /root/next/kartomix >/dev/null" ||
  fail "the Build-Depends cannot be installed"
step "dpkg-buildpackage -us -uc of $next there, with its tests"
in_chroot "$work/build" "cd /root/next/kartomix && dpkg-buildpackage -us -uc -j$(nproc) \
  >/root/next/build.log 2>&1" || {
  tail -n 40 "$work/build/root/next/build.log" >&2
  fail "the packages of $next do not build with only the Build-Depends installed"
}
grep -q "^100% tests passed" "$work/build/root/next/build.log" ||
  fail "the build of $next ran no tests, or they failed"

step "waiting for this version's packages"
if [ -n "$build_pid" ]; then
  wait "$build_pid" || { tail -n 40 "$work/this.log" >&2; fail "dpkg-buildpackage of $version"; }
  build_pid=""
fi

step "making the user's system"
make_chroot "$work/user"
mkdir -p "$work/user/root/debs/$version" "$work/user/root/debs/$next"
cp "$work/this"/kartomix_"${version}"_"$architecture".deb \
  "$work/this"/kartomix-window_"${version}"_"$architecture".deb "$work/user/root/debs/$version/"
cp "$work/build/root/next"/kartomix_"${next}"_"$architecture".deb \
  "$work/build/root/next"/kartomix-window_"${next}"_"$architecture".deb "$work/user/root/debs/$next/"
cleanup_chroot "$work/build"

# Every file of the system but the ones that change by themselves or by apt and dpkg alone.
files() {
  in_chroot "$work/user" "find / -xdev \( -path /proc -o -path /sys -o -path /dev \
    -o -path /tmp -o -path /root -o -path /var/cache -o -path /var/lib/apt \
    -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print" | sort
}
in_chroot "$work/user" "export DEBIAN_FRONTEND=noninteractive && apt-get update -qq" ||
  fail "apt-get update"
files >"$work/before.txt"

install() {
  in_chroot "$work/user" "export DEBIAN_FRONTEND=noninteractive &&
    apt-get install -y -qq --no-install-recommends $1 >/dev/null"
}
check() {
  description=$1
  shift
  if "$@"; then echo "package_chroot: ok: $description"; else fail "$description"; fi
}
run() { in_chroot "$work/user" "$1"; }

step "kartomix $version alone, without recommends"
install "/root/debs/$version/kartomix_${version}_$architecture.deb" || fail "installing kartomix"
check "kartomix-window is not installed" \
  test -z "$(run "dpkg-query -W -f '\${Status}' kartomix-window 2>/dev/null | grep ' installed'")"
check "kartomix --version says $version" test "$(run "kartomix --version")" = "kartomix $version"
check "the manual page is there" test -s "$work/user/usr/share/man/man1/kartomix.1.gz"
run "mkdir -p /root/drive && head -c 32768 /dev/zero >/root/drive/game.gb"
check "a headless session writes a new title" run "cd /root/drive &&
  printf 'header\ngame.gb\nCHROOT\nfim\n' | kartomix --headless --screen-dump screen.txt &&
  test \"\$(dd if=game.gb bs=1 skip=308 count=6 2>/dev/null)\" = CHROOT &&
  grep -q 'KARTOMIX - Version 1' screen.txt"
check "--screenshot writes a PNG file" run "cd /root/drive &&
  printf 'fim\n' | kartomix --headless --screenshot shot.png &&
  test \"\$(head -c 4 shot.png | od -A n -c | tr -d ' ')\" = '211PNG'"
run "kartomix --window </dev/null >/root/window.out 2>/root/window.err; echo \$? >/root/window.status" || true
check "--window without kartomix-window: exit 2" test "$(cat "$work/user/root/window.status")" = 2
check "--window without kartomix-window: one line naming the package" \
  test "$(wc -l <"$work/user/root/window.err")" = 1 -a -n "$(grep 'package kartomix-window' "$work/user/root/window.err")"
sed 's/^/  /' "$work/user/root/window.err"

step "kartomix-window $version"
install "/root/debs/$version/kartomix-window_${version}_$architecture.deb" ||
  fail "installing kartomix-window"
check "the window module is in /usr/lib/kartomix" test -f "$work/user/usr/lib/kartomix/kartomix-window.so"
check "the module loads: every library it needs is there" \
  run "ldd /usr/lib/kartomix/kartomix-window.so >/root/ldd.txt && ! grep -q 'not found' /root/ldd.txt"
check "--window with no display says so in one line, exit 2" run "
  env -u DISPLAY -u WAYLAND_DISPLAY kartomix --window </dev/null 2>/root/nodisplay.err
  test \$? = 2 && test \"\$(wc -l </root/nodisplay.err)\" = 1"

step "upgrading both to $next"
install "/root/debs/$next/kartomix_${next}_$architecture.deb \
  /root/debs/$next/kartomix-window_${next}_$architecture.deb" || fail "upgrading to $next"
check "kartomix --version says $next" test "$(run "kartomix --version")" = "kartomix $next"
check "both packages at $next" test "$(run "dpkg-query -W -f '\${Version} ' kartomix kartomix-window")" = "$next $next "
check "the changelog shipped names $next" \
  run "gzip -dc /usr/share/doc/kartomix/changelog.gz | head -n 1 | grep -q '($next)'"
check "a headless session after the upgrade" run "cd /root/drive &&
  printf 'version\nfim\n' | kartomix --headless"

step "removing and purging"
run "export DEBIAN_FRONTEND=noninteractive && apt-get remove -y -qq kartomix-window kartomix >/dev/null" ||
  fail "apt-get remove"
check "removed: no program, no module" test ! -e "$work/user/usr/bin/kartomix" -a \
  ! -e "$work/user/usr/lib/kartomix/kartomix-window.so"
# Installed from files, the packages are not in apt's lists: dpkg purges what is left of
# them (nothing, as they have no conffiles), apt the dependencies they brought.
run "export DEBIAN_FRONTEND=noninteractive &&
  left=\$(dpkg-query -W -f '\${db:Status-Abbrev} \${Package}\n' kartomix kartomix-window 2>/dev/null |
    awk '\$1 == \"rc\" { print \$2 }') &&
  { [ -z \"\$left\" ] || dpkg --purge \$left >/dev/null; } &&
  apt-get autoremove --purge -y -qq >/dev/null" || fail "purging"
check "purged: dpkg knows neither package" \
  test -z "$(run "dpkg-query -W -f '\${db:Status-Abbrev}\n' kartomix kartomix-window 2>/dev/null | grep -v '^un' || true")"
files >"$work/after.txt"
check "no file left behind, nor one taken away" diff -u "$work/before.txt" "$work/after.txt"

echo "package_chroot: all checks passed in $(($(date +%s) - started)) s"
