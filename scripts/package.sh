#!/bin/sh
# Builds the Debian packages kartomix and kartomix-window for /usr, with the distribution's
# hardening flags, and checks them as a packager would: lintian, the desktop entry and
# AppStream validators, the control fields and the licence texts, then the programs unpacked
# with dpkg -x into a scratch folder; then the source package in debian/, built twice with
# dpkg-buildpackage in scratch copies of the tree: lintian on its .changes, the same packages
# as cpack's, and bit-identical builds. Nothing is installed system-wide, so that no later
# test picks up a packaged copy. Exits non-zero if any check fails.
#   KARTOMIX_PACKAGE_BUILD_DIR (build-package)  build directory; the .deb files are left there,
#                                               dpkg-buildpackage's in its debian/
set -eu
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${KARTOMIX_PACKAGE_BUILD_DIR:-build-package}

. scripts/packages.sh
kartomix_need "building and checking the packages" build window package

# The release is the top entry of the history; every file in the packages carries its time.
version=$(dpkg-parsechangelog -SVersion)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)

# As a distribution builds it: every hardening option, and warnings not fatal.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
ldflags=$(dpkg-buildflags --get LDFLAGS)
# These are debian/rules' settings, with debhelper's own (checked below).
cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None \
  -DKARTOMIX_TESTS=OFF -DKARTOMIX_WERROR=OFF -DKARTOMIX_STATIC_CXX_RUNTIME=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
homepage=$(sed -n 's/^Homepage: //p' debian/control)
architecture=$(dpkg --print-architecture)

scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Readable by the unprivileged user that lintian runs as.
chmod 755 "$scratch"
cp "$build/kartomix_${version}_${architecture}.deb" "$build/kartomix-window_${version}_${architecture}.deb" \
  "$scratch/"
terminal_deb="$scratch/kartomix_${version}_${architecture}.deb"
window_deb="$scratch/kartomix-window_${version}_${architecture}.deb"

failures=0
pass() { echo "package: ok: $1"; }
fail() {
  echo "package: FAILED: $1" >&2
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: the command's exit status is the verdict.
check() {
  description=$1
  shift
  if "$@"; then pass "$description"; else fail "$description"; fi
}
contains() { printf '%s\n' "$1" | grep -q -e "$2"; }
lacks() { ! printf '%s\n' "$1" | grep -q -e "$2"; }
file_lacks() { ! grep -q -a -F "$2" "$1"; }

# ---- lintian -------------------------------------------------------------------------------
# Every tag left is overridden, with its reason, in debian/*lintian-overrides; they are
# printed below, so that they stay in view.
as_user=""
if [ "$(id -u)" = 0 ]; then as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
lintian_check() {
  (cd "$scratch" && HOME="$scratch" $as_user lintian --pedantic --display-info \
    --display-experimental --fail-on error,warning,info,pedantic "$@" >"$scratch/lintian.txt" 2>&1)
}
check "lintian --pedantic: no tag on the cpack packages" lintian_check "$terminal_deb" "$window_deb"
sed 's/^/  /' "$scratch/lintian.txt"

# ---- control fields ------------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$terminal_deb" "$window_deb"; do
  name=$(field "$deb" Package)
  check "$name: Section utils" test "$(field "$deb" Section)" = utils
  check "$name: Priority optional" test "$(field "$deb" Priority)" = optional
  check "$name: Maintainer is the KARTOMIX_MAINTAINER setting" \
    test "$(field "$deb" Maintainer)" = "$maintainer"
  check "$name: a short and a long description" \
    test "$(field "$deb" Description | wc -l)" -ge 3
done
terminal_depends=$(field "$terminal_deb" Depends)
window_depends=$(field "$window_deb" Depends)
check "kartomix: depends on the C library (found by dpkg-shlibdeps)" \
  contains "$terminal_depends" '^libc6 (>= '
check "kartomix: no SDL among its dependencies" lacks "$terminal_depends" sdl
check "kartomix: recommends kartomix-window" \
  test "$(field "$terminal_deb" Recommends)" = kartomix-window
check "kartomix-window: depends on kartomix of the same version" \
  contains "$window_depends" "^kartomix (= $version)"
check "kartomix-window: depends on the SDL2 run-time (found by dpkg-shlibdeps)" \
  contains "$window_depends" 'libsdl2-2.0-0 (>= '

# ---- files ---------------------------------------------------------------------------------
terminal="$scratch/terminal"
both="$scratch/both"
dpkg -x "$terminal_deb" "$terminal"
dpkg -x "$terminal_deb" "$both"
dpkg -x "$window_deb" "$both"
window_only="$scratch/window"
dpkg -x "$window_deb" "$window_only"
for package in kartomix kartomix-window; do
  echo "package: lintian overrides of $package:"
  sed 's/^/  /' "$both/usr/share/lintian/overrides/$package"
done
program="$terminal/usr/bin/kartomix"
module="$both/usr/lib/kartomix/kartomix-window.so"
page="$terminal/usr/share/man/man1/kartomix.1.gz"
# Where the program has them, the stronger of its two relations on libc6 is the loader's.
relr_declared() {
  needed=$(sh packaging/relr-depends.sh "$program")
  [ -z "$needed" ] || printf '%s\n' "$terminal_depends" | grep -q -F -e "$needed"
}
check "kartomix: the C library that the loader's packed relocations need" relr_declared

# Every library a binary names, the ones it links and the ones it loads with dlopen (libpng
# for --screenshot, the window module), belongs to a package in the relations of the package
# that ships the binary: one of the two built here, or the one that holds it on this machine.
loaded_names() {
  strings -a "$1" | grep -E '^[[:alnum:]_+-][[:alnum:]_.+-]*\.so(\.[0-9]+)*$' | sort -u
}
ends_with() { awk -v tail="$1" 'substr($0, length($0) - length(tail) + 1) == tail'; }
package_holding() {
  for deb in "$terminal_deb" "$window_deb"; do
    if [ -n "$(dpkg-deb -c "$deb" | ends_with "/$1")" ]; then
      dpkg-deb -f "$deb" Package
      return
    fi
  done
  dpkg -S "$1" 2>/dev/null | ends_with "/$1" | head -n 1 | cut -d: -f1
}
relation_names() {
  { dpkg-deb -f "$1" Depends; dpkg-deb -f "$1" Recommends; } | tr ',|' '\n\n' |
    sed 's/([^)]*)//; s/:any//; s/[[:space:]]//g' | grep .
}
declared() { relation_names "$1" | grep -q -x -F "$2"; }
for pair in "$program:$terminal_deb" "$module:$window_deb"; do
  binary=${pair%%:*}
  deb=${pair#*:}
  owner=$(dpkg-deb -f "$deb" Package)
  for soname in $(loaded_names "$binary"); do
    holder=$(package_holding "$soname")
    if [ "$holder" = "$owner" ]; then continue; fi
    check "$owner: $soname ($(basename "$binary") loads it) is in ${holder:-no package}, in its relations" \
      declared "$deb" "${holder:-?}"
  done
done
check "kartomix: libpng's soname is among the names the program loads" \
  contains "$(loaded_names "$program")" '^libpng16\.so\.16$'

check "kartomix: the C++ run-time is the system's shared one (libstdc++6)" \
  grep -q "(NEEDED).*\[libstdc++\.so\.6\]" "$(readelf -d "$program" >"$scratch/dynamic.txt" &&
    echo "$scratch/dynamic.txt")"
check "kartomix: depends on libstdc++6 (found by dpkg-shlibdeps)" \
  contains "$terminal_depends" 'libstdc++6 (>= '
no_compiler_notes() { ! readelf -S -W "$1" | grep -q -E ' \.(comment|note) '; }
check "kartomix: no .comment or .note section in the program" no_compiler_notes "$program"
check "kartomix-window: no .comment or .note section in the module" no_compiler_notes "$module"
check "kartomix: the program is stripped" contains "$(file -b "$program")" ', stripped'
check "kartomix-window: the module is in /usr/lib/kartomix, stripped" \
  contains "$(file -b "$module" 2>&1)" 'shared object.*, stripped'
check "kartomix: the module is looked for in /usr/lib/kartomix" \
  grep -q -a -F /usr/lib/kartomix "$program"
check "kartomix: no path of /usr/local built in" file_lacks "$program" /usr/local
# gzip -9n: the strongest compression, and neither the file's name nor its time inside.
gzip_9n() {
  contains "$1" "^gzip compressed data, max compression," && lacks "$1" 'was "' &&
    lacks "$1" "last modified"
}
check "kartomix: the manual page is gzip -9n" gzip_9n "$(file -b "$page")"
for package in kartomix kartomix-window; do
  docs="$both/usr/share/doc/$package"
  check "$package: changelog.gz names this version" \
    contains "$(gzip -dc "$docs/changelog.gz" | head -n 1)" "^kartomix ($version) "
  check "$package: machine-readable copyright" \
    test "$(head -n 1 "$docs/copyright")" \
    = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
done
check "kartomix-window: the same copyright file as kartomix" \
  cmp -s "$both/usr/share/doc/kartomix/copyright" "$both/usr/share/doc/kartomix-window/copyright"

# The text of the stand-alone License paragraph $2 of the copyright file $1, as plain text.
licence_in_copyright() {
  awk -v name="$2" '
    inside && !/^ / { exit }
    inside { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
    previous == "" && $0 == "License: " name { inside = 1 }
    { previous = $0 }' "$1"
}
# The text of the file $1 from the line that starts with $2 on, without trailing blanks.
licence_in_source() { sed -n "/^$2/,\$p" "$1" | sed 's/[[:space:]]*$//'; }
copyright="$terminal/usr/share/doc/kartomix/copyright"
licence_in_copyright "$copyright" Expat >"$scratch/expat.copyright"
licence_in_source "$source_dir/LICENSE" "Permission is hereby granted" >"$scratch/expat.source"
check "copyright: the MIT licence (Expat) in full, as in LICENSE" \
  diff -u "$scratch/expat.source" "$scratch/expat.copyright"
licence_in_copyright "$copyright" OFL-1.1 >"$scratch/ofl.copyright"
licence_in_source "$source_dir/src/charset/FONT-LICENSE" "SIL OPEN FONT LICENSE" \
  >"$scratch/ofl.source"
check "copyright: the font's OFL 1.1 in full, as in FONT-LICENSE" \
  diff -u "$scratch/ofl.source" "$scratch/ofl.copyright"
font_paragraph() {
  grep -A3 "^Files: src/charset/cp437_font.cpp$" "$1" | grep -q "^License: OFL-1.1$" &&
    tr -s " \n" "  " <"$1" | grep -q "source package console-setup\."
}
check "copyright: the font's files under OFL-1.1, from console-setup" font_paragraph "$copyright"
check "kartomix: the README compressed, gzip -9n" \
  gzip_9n "$(file -b "$terminal/usr/share/doc/kartomix/README.md.gz")"
check "kartomix: the README's picture is shipped beside it" \
  test -s "$terminal/usr/share/doc/kartomix/menu.png"
check "kartomix: the example scripts in the documents' examples/" \
  test -s "$terminal/usr/share/doc/kartomix/examples/retitle-roms.sh"

# ---- desktop entry, icons, AppStream data --------------------------------------------------
desktop="$both/usr/share/applications/kartomix.desktop"
check "desktop-file-validate kartomix.desktop" desktop-file-validate "$desktop"
check "desktop-file-validate --warn-kde: nothing to say" \
  test -z "$(desktop-file-validate --warn-kde "$desktop" 2>&1)"
check "desktop entry: Exec=kartomix --window" grep -q -x "Exec=kartomix --window" "$desktop"
check "desktop entry: Terminal=false" grep -q -x "Terminal=false" "$desktop"
check "desktop entry: in Utility" grep -q "^Categories=Utility;" "$desktop"
check "desktop entry: keywords" grep -q "^Keywords=.\+;" "$desktop"
for size in 48 256; do
  icon="$both/usr/share/icons/hicolor/${size}x${size}/apps/kartomix.png"
  check "icon ${size}x${size}: a PNG of that size" \
    contains "$(file -b "$icon" 2>&1)" "^PNG image data, $size x $size,"
done
metainfo=$(find "$window_only/usr/share/metainfo" -name '*.metainfo.xml')
program_metainfo=$(find "$terminal/usr/share/metainfo" -name '*.metainfo.xml')
check "kartomix-window: one AppStream file" test "$(printf '%s\n' "$metainfo" | wc -l)" = 1
check "kartomix: one AppStream file" test "$(printf '%s\n' "$program_metainfo" | wc -l)" = 1
check "appstreamcli validate --pedantic (kartomix-window)" \
  appstreamcli validate --pedantic --no-net --no-color "$metainfo"
check "appstreamcli validate --pedantic (kartomix)" \
  appstreamcli validate --pedantic --no-net --no-color "$program_metainfo"
check "AppStream: the binary kartomix provided by the package that holds it" \
  grep -q "<binary>kartomix</binary>" "$program_metainfo"
check "AppStream: no binary provided by kartomix-window" file_lacks "$metainfo" "<binary>"
check "AppStream: a screenshot caption" grep -q "<caption>..*</caption>" "$metainfo"
check "AppStream: the release $version of $release_date, as the changelog's top entry" \
  grep -q "<release version=\"$version\" date=\"$release_date\">" "$metainfo"
check "AppStream: a release for every entry of the changelog" \
  test "$(grep -c "<release " "$metainfo")" = "$(dpkg-parsechangelog --all -SVersion | wc -l)"
check "AppStream: launched by kartomix.desktop" \
  grep -q '<launchable type="desktop-id">kartomix.desktop</launchable>' "$metainfo"

# ---- the unpacked programs -----------------------------------------------------------------
check "kartomix --version prints the package's version" \
  test "$("$program" --version)" = "kartomix $version"
man_text=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1) || man_text="man failed: $man_text"
check "man page: .TH with the release's ISO date and version" \
  test "$(gzip -dc "$page" | head -n 1)" = ".TH KARTOMIX 1 $release_date \"kartomix $version\" \"User Commands\""
gzip -dc "$page" >"$scratch/kartomix.1"
check "man page: mandoc -T lint finds nothing" test -z "$(mandoc -T lint "$scratch/kartomix.1" 2>&1)"
check "man page: SEE ALSO" grep -q "^\.SH SEE ALSO$" "$scratch/kartomix.1"
check "man page: the module's place is /usr/lib/kartomix" grep -q "^\.IR /usr/lib/kartomix :$" \
  "$scratch/kartomix.1"
check "man -l on the packaged page" contains "$man_text" '^ *kartomix - full-screen Game Boy ROM'

# A headless session that writes a new title into a ROM.
drive="$scratch/drive"
mkdir "$drive"
head -c 32768 /dev/zero >"$drive/game.gb"
printf 'ABCDEFGHIJKLMNOP' | dd of="$drive/game.gb" bs=1 seek=308 conv=notrunc 2>/dev/null
printf 'header\ngame.gb\nXYZ\nfim\n' >"$scratch/session.txt"
status=0
(cd "$drive" && "$program" --headless --screen-dump screen.txt <"$scratch/session.txt") \
  >"$scratch/session.out" 2>&1 || status=$?
check "headless session: exit 0" test "$status" = 0
check "headless session: the new title is in the ROM" \
  test "$(dd if="$drive/game.gb" bs=1 skip=308 count=16 2>/dev/null)" = XYZDEFGHIJKLMNOP
check "headless session: it ended at the closing screen" \
  grep -q "KARTOMIX - Version 1" "$drive/screen.txt"

# The terminal package alone: no window module anywhere.
if [ -e /usr/lib/kartomix/kartomix-window.so ]; then
  fail "a window module is installed in /usr/lib/kartomix: the check without it cannot run"
else
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" --window </dev/null >"$scratch/alone.out" \
    2>"$scratch/alone.err" || status=$?
  check "kartomix alone: --window exits with 2" test "$status" = 2
  one_line_about_window() { test "$(wc -l <"$1")" = 1 && grep -q "package kartomix-window" "$1"; }
  check "kartomix alone: --window names the missing package kartomix-window in one line" \
    one_line_about_window "$scratch/alone.err"
  check "kartomix alone: nothing on standard output" test ! -s "$scratch/alone.out"
  sed 's/^/  /' "$scratch/alone.err"
fi

# The window sessions run on an X server of their own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
display=":$(cat "$scratch/display")"

# Runs `$1 --window` in the drive folder with the script $2 on its standard input and the
# last screen dumped to $3, and checks, under the name $4, that the window opened with the
# module $5, that the session ended with exit 0 and nothing printed, at the closing screen.
# The version screen and the window after the end each wait for a key; a key that comes
# before a wait may be spent elsewhere, so one goes every half second while the window is
# there (its title changes at the end, its id does not).
window_session() {
  # The window of an earlier session can outlive its process for a moment on the server;
  # found by its name, it would be taken for this session's.
  for _ in $(seq 50); do
    [ -z "$(DISPLAY="$display" xdotool search --name '^kartomix' 2>/dev/null)" ] && break
    sleep 0.1
  done
  (cd "$drive" && export DISPLAY="$display" && exec timeout 30 "$1" --window \
    --screen-dump "$3" <"$2" >"$scratch/window.out" 2>&1) &
  session_pid=$!
  window_id=""
  for _ in $(seq 100); do
    window_id=$(DISPLAY="$display" xdotool search --name '^kartomix$' 2>/dev/null | head -n 1)
    [ -n "$window_id" ] && break
    sleep 0.1
  done
  check "$4: --window opens a window" test -n "$window_id"
  # The folder is this run's own, so any process that maps the module is the one started here.
  check "$4: the module loaded is $5" grep -q -s -F "$5" /proc/[0-9]*/maps
  for _ in $(seq 50); do
    [ -n "$window_id" ] || break
    DISPLAY="$display" xdotool getwindowname "$window_id" >/dev/null 2>&1 || break
    DISPLAY="$display" xdotool key --window "$window_id" space 2>/dev/null || true
    sleep 0.5
  done
  status=0
  wait "$session_pid" || status=$?
  check "$4: the window session ends with exit 0" test "$status" = 0
  check "$4: nothing printed" test ! -s "$scratch/window.out"
  check "$4: it ended at the closing screen" grep -q "KARTOMIX - Version 1" "$drive/$3"
}

printf 'version\nfim\n' >"$scratch/window-session.txt"
window_session "$both/usr/bin/kartomix" "$scratch/window-session.txt" window-screen.txt \
  "kartomix with kartomix-window" "$module"

# The same build installed under another prefix: the program finds its module beside itself.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check "cmake --install --prefix: no lintian override" test ! -e "$prefix/share/lintian"
window_session "$prefix/bin/kartomix" "$scratch/window-session.txt" prefix-screen.txt \
  "cmake --install --prefix" "$prefix/lib/kartomix/kartomix-window.so"

# ---- the source package --------------------------------------------------------------------
# dpkg-buildpackage on two copies of the tree, one after the other: in folders of different
# names, the second with another umask, time zone and locale, and without its tests. Both
# give the same packages bit for bit, with the same fields and files as cpack's.
copy_tree() {
  mkdir -p "$1"
  git -C "$source_dir" ls-files -c -o --exclude-standard | while IFS= read -r name; do
    if [ -e "$source_dir/$name" ]; then printf '%s\n' "$name"; fi
  done | tar -C "$source_dir" -cf - --no-recursion -T - | tar -C "$1" -xf -
}
first="$scratch/debian-a/kartomix"
second="$scratch/debian-b/another/folder/kartomix"
copy_tree "$first"
copy_tree "$second"
chmod -R a+rX "$scratch"
# The time of every file is the changelog's, found by dpkg-buildpackage itself.
status=0
(cd "$first" && env -u SOURCE_DATE_EPOCH dpkg-buildpackage -us -uc -j"$(nproc)") \
  >"$scratch/debian-a.log" 2>&1 || status=$?
check "dpkg-buildpackage -us -uc: builds the source and both binary packages" test "$status" = 0
if [ "$status" != 0 ]; then tail -n 40 "$scratch/debian-a.log" | sed 's/^/  /'; fi
check "dpkg-buildpackage: the build ran the standalone tests (dh_auto_test)" \
  grep -q "ctest -L standalone" "$scratch/debian-a.log"
check "dpkg-buildpackage: they passed" grep -q "^100% tests passed" "$scratch/debian-a.log"
changes="$scratch/debian-a/kartomix_${version}_${architecture}.changes"
for name in "kartomix_${version}.dsc" "kartomix_${version}.tar.xz" \
  "kartomix_${version}_${architecture}.buildinfo"; do
  check "dpkg-buildpackage: $name" test -s "$scratch/debian-a/$name"
done
check "lintian --pedantic on the .changes (source and binaries): no tag" lintian_check "$changes"
sed 's/^/  /' "$scratch/lintian.txt"
tr -d '\n' <"$scratch/lintian.txt" | grep -q . || echo "  (none)"

cache_of() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | sed "s|$3|<source>|g"; }
for setting in CMAKE_INSTALL_PREFIX CMAKE_BUILD_TYPE KARTOMIX_WERROR KARTOMIX_STATIC_CXX_RUNTIME \
  CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS; do
  check "debian/rules and this script configure $setting alike" test \
    "$(cache_of "$first/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" "$setting" "$first")" = \
    "$(cache_of "$build" "$setting" "$source_dir")"
done

# The control fields but the installed size, one to a line, and the files with their modes,
# owners and sizes: the same from cpack and from debian/. The binaries' sizes differ by the
# .gnu_debuglink that dh_strip adds, naming the file in the -dbgsym package.
control_fields() { dpkg-deb -f "$1" | awk '/^[^ ]/ { name = $1 } name != "Installed-Size:"' | sort; }
file_list() {
  dpkg-deb -c "$1" | awk '$6 != "./" {
    if ($6 ~ /^\.\/usr\/(bin|lib)\//) $3 = "(binary)"
    print $1, $2, $3, $6 }'
}
for package in kartomix kartomix-window; do
  deb="${package}_${version}_${architecture}.deb"
  check "$package: the same control fields from cpack and from debian/" \
    diff -u "$(control_fields "$scratch/$deb" >"$scratch/fields.cpack" && echo "$scratch/fields.cpack")" \
    "$(control_fields "$scratch/debian-a/$deb" >"$scratch/fields.debian" && echo "$scratch/fields.debian")"
  file_list "$scratch/$deb" >"$scratch/files.cpack"
  file_list "$scratch/debian-a/$deb" >"$scratch/files.debian"
  check "$package: the same files from cpack and from debian/" \
    diff -u "$scratch/files.cpack" "$scratch/files.debian"
done

status=0
(cd "$second" && umask 002 && env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
  DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -Pnocheck -j"$(nproc)") \
  >"$scratch/debian-b.log" 2>&1 || status=$?
check "dpkg-buildpackage again, elsewhere, later, without tests" test "$status" = 0
for deb in "$scratch"/debian-a/*.deb; do
  name=$(basename "$deb")
  if cmp -s "$deb" "$scratch/debian-b/another/folder/$name"; then
    pass "reproducible: $name is bit-identical from both builds"
  else
    fail "reproducible: $name differs between the builds"
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - "$deb" "$scratch/debian-b/another/folder/$name" 2>&1 | head -n 60 |
        sed 's/^/  /' || true
    fi
  fi
done

# The source package's binaries kept beside cpack's, for tests/package_chroot.sh to install.
rm -rf "$build/debian"
mkdir -p "$build/debian"
cp "$scratch"/debian-a/*.deb "$build/debian/"

# Placeholders that a distribution would not take.
for fact in "Maintainer: $maintainer" "Homepage: $homepage"; do
  if contains "$fact" 'example\.\(net\|com\|org\)'; then
    echo "package: WARNING: debian/control: $fact is a placeholder; set the real one before a release" >&2
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "package: $failures checks failed" >&2
  exit 1
fi
echo "package: all checks passed; the packages are in $build/"
