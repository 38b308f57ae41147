#!/bin/sh
# Makes DEST a Wine prefix of its own from SOURCE, cheaply: hard links to
# SOURCE's files, except the registry files, which are copied.  A
# wineserver writes a registry file that has more than one link in place
# (to keep the links) instead of writing a new file and renaming it, so a
# linked registry would be rewritten under the other prefix's feet and
# could be read half-written there.  Each FOLDER named (a path inside the
# prefix, data a program under DEST will write) is copied whole instead of
# linked, or left out where SOURCE has none.
# Usage: wine-prefix-copy.sh SOURCE DEST [FOLDER...]
set -eu
source=$1
dest=$2
shift 2
rm -rf "$dest"
cp -al "$source" "$dest"
for registry in "$source"/*.reg; do
    [ -f "$registry" ] || continue
    cp --remove-destination "$registry" "$dest/$(basename "$registry")"
done
for folder in "$@"; do
    rm -rf "$dest/$folder"
    [ -d "$source/$folder" ] && cp -a "$source/$folder" "$dest/$folder"
done
exit 0
