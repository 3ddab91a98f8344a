#!/bin/sh
# The relation that a binary's packed relative relocations need, for ${relr:Depends}: glibc's
# loader knows them from 2.36 on, and no symbols file names that version, so dpkg-shlibdeps
# would let the package onto a system whose loader refuses to start the program.
#   relr-depends.sh BINARY...   prints "libc6 (>= 2.36)" or nothing
set -eu
for binary in "$@"; do
  if readelf -V "$binary" | grep -q GLIBC_ABI_DT_RELR; then
    echo "libc6 (>= 2.36)"
    exit 0
  fi
done
