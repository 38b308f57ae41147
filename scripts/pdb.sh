#!/bin/sh
# Builds OVRUDidado.dll with clang and lld for the mingw target
# (cmake/clang-mingw-i686.cmake), which write a PDB beside it, runs the
# MSVC-ABI host against that DLL under Wine, and checks that the PDB holds the
# library's functions and source files.  Prints both files' sizes.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
build=build/windows-clang

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/clang-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target OVRUDidado msvc_host
# The Windows build's Wine prefix, made once (a new one costs half a minute).
OVMS_WINE_BUILD_DIR="$root/build/windows" sh cmake/wine-run.sh "$build/msvc_host.exe"

pdb=$build/OVRUDidado.pdb
[ -f "$pdb" ] || { echo "no PDB was written"; exit 1; }
llvm-pdbutil dump -publics "$pdb" | grep -q '_CreateMediaServer' ||
    { echo "the PDB does not name CreateMediaServer"; exit 1; }
files=$(llvm-pdbutil dump -files "$pdb")
for source in client/ClientMediaServer.cpp client/Operations.cpp libsrc/Daemon.cpp; do
    echo "$files" | grep -q "$source" || { echo "the PDB has no lines of $source"; exit 1; }
done
printf 'clang build: %d bytes OVRUDidado.dll, %d bytes OVRUDidado.pdb; the PDB names the export and the sources\n' \
    "$(wc -c < "$build/OVRUDidado.dll")" "$(wc -c < "$pdb")"
