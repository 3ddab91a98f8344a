# Sourced by the checks that need a new Debian 12 system: a minimal chroot made with
# debootstrap from the archive that this machine's apt already uses, the mounts a build and
# the suite need, and every mount and process undone again, also when the check fails. Root
# only.
#   make_chroot DIR     a new minbase bookworm system in DIR (the first one is kept as a
#                       tarball, so a second costs seconds), with its mounts
#   in_chroot DIR CMD   runs CMD (a shell command line) in it as root, with /proc of its own
#   as_user DIR USER CMD  runs CMD in it as USER, in USER's home, with a login environment
#   cleanup_chroot DIR  ends its processes, undoes its mounts, removes it
# CHROOT_CACHE (default a scratch folder) holds the tarball and the downloaded packages.

chroot_cache=${CHROOT_CACHE:-${TMPDIR:-/var/tmp}/kartomix-chroot-cache}
chroot_suite=bookworm

# The first archive of apt's own sources that carries the suite, in either source format.
chroot_mirror() {
  {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      sed 's/\[[^]]*\]//' "$file" | awk -v suite=$chroot_suite '$1 == "deb" && $3 == suite { print $2 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk -v suite=$chroot_suite '
        /^[ \t]*$/ { if (deb && has) print uri; deb = 0; has = 0; uri = ""; next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
        END { if (deb && has) print uri }' "$file"
    done
  } | head -n 1
}

# apt's source files copied in, those whose keyrings the new system has too.
chroot_copy_sources() {
  dir=$1
  # In place of the one line debootstrap wrote, the archives this machine's apt uses.
  rm -f "$dir/etc/apt/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    keyrings_there=true
    for keyring in $(sed -n 's/.*[Ss]igned-[Bb]y[:=] *\([^] ]*\).*/\1/p' "$file"); do
      [ -f "$dir$keyring" ] || keyrings_there=false
    done
    if $keyrings_there; then
      mkdir -p "$dir$(dirname "$file")"
      cp "$file" "$dir$file"
    fi
  done
}

make_chroot() {
  dir=$1
  mkdir -p "$chroot_cache/archives/partial"
  tarball=$chroot_cache/$chroot_suite-minbase.tgz
  if [ ! -s "$tarball" ]; then
    mirror=$(chroot_mirror)
    if [ -z "$mirror" ]; then
      echo "chroot: apt's sources name no archive of $chroot_suite" >&2
      return 1
    fi
    echo "chroot: debootstrap --variant=minbase $chroot_suite from $mirror" >&2
    debootstrap --variant=minbase --make-tarball="$tarball.part" "$chroot_suite" \
      "$chroot_cache/tarball-work" "$mirror" >"$chroot_cache/debootstrap.log" 2>&1 || {
      tail -20 "$chroot_cache/debootstrap.log" >&2
      return 1
    }
    mv "$tarball.part" "$tarball" || return 1
    rm -rf "$chroot_cache/tarball-work"
  fi
  mkdir -p "$dir"
  mirror=$(chroot_mirror)
  debootstrap --variant=minbase --unpack-tarball="$tarball" "$chroot_suite" "$dir" "$mirror" \
    >"$dir.debootstrap.log" 2>&1 || {
    tail -20 "$dir.debootstrap.log" >&2
    return 1
  }
  rm -f "$dir.debootstrap.log"
  chroot_copy_sources "$dir" && cp /etc/resolv.conf "$dir/etc/resolv.conf" || return 1
  # A new system's apt keeps no downloaded package; this one keeps them in the shared cache.
  rm -f "$dir/etc/apt/apt.conf.d/docker-clean"
  # Each bind made private at once, so that nothing mounted below it (the tmpfs on dev/shm)
  # reaches the machine's own folders where its mounts are shared.
  for bound in /dev /dev/pts /sys; do
    mount --bind "$bound" "$dir$bound" && mount --make-private "$dir$bound" || return 1
  done
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm" &&
    mount -o remount,bind,ro "$dir/sys" &&
    mount --bind "$chroot_cache/archives" "$dir/var/cache/apt/archives" &&
    mount --make-private "$dir/var/cache/apt/archives"
}

# chroot_exec DIR COMMAND...: COMMAND with DIR as the root of a mount namespace of its own
# (pivot_root, not chroot, so that it may make user namespaces as on a real system: Chromium's
# sandbox needs them) and a PID namespace of its own, so that nothing it started outlives it.
chroot_exec() {
  chroot_root=$1
  shift
  unshare --mount --pid --fork --propagation private /bin/sh -c '
    dir=$1
    shift
    mount --rbind "$dir" "$dir" && cd "$dir" && mkdir -p .host && pivot_root . .host &&
      cd / && mount -t proc proc /proc && umount -l /.host && rmdir /.host && exec "$@"' \
    sh "$chroot_root" "$@"
}

in_chroot() {
  chroot_exec "$1" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 ${CI:+CI=$CI} /bin/sh -c "$2"
}

as_user() {
  chroot_exec "$1" /usr/sbin/chroot --userspec="$2:$2" / /usr/bin/env -i \
    PATH=/usr/local/bin:/usr/bin:/bin HOME="/home/$2" USER="$2" LOGNAME="$2" SHELL=/bin/bash \
    LANG=C.UTF-8 ${CI:+CI=$CI} /bin/sh -c "cd && $3"
}

cleanup_chroot() {
  dir=$1
  [ -d "$dir" ] || return 0
  real=$(cd "$dir" && pwd -P)
  # Nothing that ran in there is left to keep a mount busy: each command's PID namespace
  # ended with it. The mounts below the folder, deepest first.
  awk -v top="$real" '$2 == top || index($2, top "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r | while read -r mounted; do
      umount "$mounted" 2>/dev/null || umount -l "$mounted"
    done
  if awk -v top="$real" 'index($2, top "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "chroot: mounts left under $real" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}
