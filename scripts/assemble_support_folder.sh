#!/bin/sh
# Copies the support folder TOVRIN_lib next to the built executable and adds the web libraries
# that npm installed (node_modules) to its lib/ folder.
set -eu
src="$1"
dest="$2"
rm -rf "$dest"
mkdir -p "$dest"
cp -a "$src/TOVRIN_lib/." "$dest/"
if [ -x "$src/scripts/copy_web_libs.sh" ]; then
  "$src/scripts/copy_web_libs.sh" "$src" "$dest/lib"
fi
