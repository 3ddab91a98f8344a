#!/bin/sh
# Writes one cartridge title into every ROM file (*.gb) of a folder, with kartomix headless:
#   sh retitle-roms.sh FOLDER TITLE
# The folder is drive C:, so each ROM is named as DOS sees it there (a name longer than
# 8.3 by its alias, as the CheckSum tool lists it). A run that fails stops the script with
# kartomix's report and exit status.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 FOLDER TITLE" >&2
  exit 2
fi
folder=$1
title=$2
for rom in "$folder"/*.gb "$folder"/*.GB; do
  [ -f "$rom" ] || continue
  name=$(basename "$rom")
  printf 'header\n%s\n%s\nfim\n' "$name" "$title" | kartomix --headless --drive-c "$folder"
  echo "$name: $title"
done
