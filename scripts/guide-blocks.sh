#!/bin/sh
# Writes the code blocks of docs/host-guide.md into a folder, one file each:
# block-<n>.cpp for the C++ blocks (each a whole program), block-<n>.sh for
# the shell blocks; prints the names written.  The C++ blocks are built and
# run by scripts/example.sh; the first is examples/first-host/first_host.cpp.
#   scripts/guide-blocks.sh <folder>
set -eu
cd "$(dirname "$0")/.."
out=$1
mkdir -p "$out"
awk -v out="$out" '
    /^```(cpp|sh)$/ { n++; kind = substr($0, 4); file = out "/block-" n "." kind; printf "" > file; inside = 1; next }
    /^```/ && inside { close(file); print file; inside = 0; next }
    inside { print >> file }
' docs/host-guide.md
