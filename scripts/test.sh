#!/bin/sh
# Builds both targets and runs every test: the Linux build under ASan+UBSan,
# the Windows DLL and its tests under Wine.  Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

sh scripts/setup.sh

step() { printf '\n==== %s\n' "$*"; }

step "Linux (ASan + UBSan): build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step "Linux (ASan + UBSan): tests"
ctest --preset asan -j "$jobs"

step "Windows (i686 mingw-w64): build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
step "Windows: tests under Wine"
ctest --preset windows

step "all tests passed on both targets"
