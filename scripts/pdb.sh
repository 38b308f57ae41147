#!/bin/sh
# Checks the PDB that ships beside the product DLL (the `windows` preset:
# clang and lld for the mingw target, cmake/clang-mingw-i686.cmake): it holds
# the public symbols and the export, line tables for every source file of
# the library, matches the DLL's signature, and symbolises a frame taken
# inside the DLL under Wine: the MSVC-ABI host reports where the library
# called its event handler from, and llvm-symbolizer names that place from
# the PDB.  Prints both files' sizes.
#   sh scripts/pdb.sh [build folder, default build/windows]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/windows}
dll=$build/OVRUDidado.dll
pdb=$build/OVRUDidado.pdb
fail() { echo "pdb: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "no $dll: build the windows preset first"
[ -f "$pdb" ] || fail "no PDB beside $dll"
publics=$(llvm-pdbutil dump -publics "$pdb")
echo "$publics" | grep -q '`_CreateMediaServer`' || fail "the PDB does not name CreateMediaServer"
count=$(echo "$publics" | grep -c 'S_PUB32')
[ "$count" -gt 100 ] || fail "the PDB has only $count public symbols"

# Every source file of the library is a module of the PDB, and each that
# compiles to code (its object has a .text section that is not empty) has
# its line table there.
modules=$(llvm-pdbutil dump -modules "$pdb")
files=$(llvm-pdbutil dump -files "$pdb")
missing=""
with_lines=0
for source in $(git ls-files 'client/*.cpp' 'libsrc/*.cpp' 'supervision/*.cpp' 'log/*.cpp' \
        'common/*.cpp' 'os/win32/*.cpp'); do
    case "$source" in os/win32/*/*) continue ;; esac
    object=$build/CMakeFiles/ovms_objects.dir/$source.obj
    echo "$modules" | grep -q "ovms_objects.dir/$source.obj" || { missing="$missing $source"; continue; }
    i686-w64-mingw32-objdump -h "$object" | grep -E ' \.text[^ ]* +[0-9a-f]{8} ' |
        grep -qvE ' \.text[^ ]* +00000000 ' || continue
    echo "$files" | grep -q "$root/$source" || missing="$missing $source"
    with_lines=$((with_lines + 1))
done
[ -z "$missing" ] || fail "the PDB has no module or no lines of:$missing"

# A frame inside the DLL: the host prints where the library called its
# event handler from; the return address minus one lies in the call.
output=$(OVMS_WINE_BUILD_DIR="$root/$build" sh cmake/wine-run.sh "$build/msvc_host.exe") ||
    { echo "$output"; fail "the MSVC-ABI host failed"; }
offset=$(echo "$output" | sed -n 's/^frame inside OVRUDidado.dll at offset \([0-9]*\)$/\1/p')
[ -n "$offset" ] || { echo "$output"; fail "the host reported no frame inside the DLL"; }
base=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^ImageBase[[:space:]]*//p')
frame=$(llvm-symbolizer --obj="$dll" "$(printf '0x%x' $((0x$base + offset - 1)))")
function=$(echo "$frame" | sed -n 1p)
line=$(echo "$frame" | sed -n 2p)
case "$line" in
"$root"/client/events/*.cpp:[0-9]*) ;;
*) fail "the frame inside the DLL symbolises as $function at $line" ;;
esac
printf 'PDB: %d bytes OVRUDidado.dll, %d bytes OVRUDidado.pdb; %d public symbols, lines of all %d library sources with code; a frame inside the DLL under Wine is %s at %s\n' \
    "$(wc -c < "$dll")" "$(wc -c < "$pdb")" "$count" "$with_lines" "$function" "${line#"$root"/}"
