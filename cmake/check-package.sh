#!/bin/sh
# Checks an installed package: its files (listed with their sizes), one
# version everywhere (the header's macros, the CMake package's version file,
# and the DLL's version resource or the pkg-config file), and, for Windows,
# the stripped DLL with its PDB (or, built with GCC, its debug file) and map,
# and the import library in the short import format.
#   cmake/check-package.sh <prefix> linux|windows
set -eu
prefix=$1
target=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package: $*" >&2; exit 1; }

echo "installed files ($target):"
(cd "$prefix" && find . -type f | sort | while read -r f; do
    printf '  %9d  %s\n' "$(wc -c < "$f")" "${f#./}"
done)

macro() { sed -n "s/^#define OVRUDIDADO_VERSION_$1 \([0-9]*\)$/\1/p" "$prefix/include/OVRUDidado.h"; }
version="$(macro MAJOR).$(macro MINOR).$(macro PATCH)"
case "$version" in [0-9]*.[0-9]*.[0-9]*) ;; *) fail "no version in the installed header" ;; esac
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
    "$prefix/lib/cmake/OVRUDidado/OVRUDidadoConfigVersion.cmake")
[ "$package_version" = "$version" ] || fail "CMake package version $package_version, header $version"

case "$target" in
windows)
    bin=$prefix/bin
    for f in OVRUDidado.dll OVRUDidado.map; do
        [ -f "$bin/$f" ] || fail "no bin/$f"
    done
    resource=$(i686-w64-mingw32-windres --input-format=coff -i "$bin/OVRUDidado.dll" -O rc)
    file_version=$(echo "$resource" | sed -n 's/^ *FILEVERSION \([0-9]*\), \([0-9]*\), \([0-9]*\), 0$/\1.\2.\3/p')
    text_version=$(echo "$resource" | sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p')
    [ "$file_version" = "$version" ] && [ "$text_version" = "$version" ] ||
        fail "DLL version resource $file_version / $text_version, header $version"
    sections=$(i686-w64-mingw32-objdump -h "$bin/OVRUDidado.dll")
    echo "$sections" | grep -q '\.debug_' && fail "the installed DLL is not stripped"
    # The export's address from the map must resolve, through the debug
    # information, to the file that defines it.
    # GNU ld's map gives addresses, lld's gives offsets from the image base.
    address=$(sed -n 's/^ *\(0x[0-9a-f]*\) *_\{0,1\}CreateMediaServer$/\1/p' "$bin/OVRUDidado.map" | head -n 1)
    if [ -z "$address" ]; then
        offset=$(sed -n 's/^ *\([0-9a-f]\{8\}\) .* _CreateMediaServer$/\1/p' "$bin/OVRUDidado.map" | head -n 1)
        base=$(i686-w64-mingw32-objdump -p "$bin/OVRUDidado.dll" | sed -n 's/^ImageBase[[:space:]]*//p')
        [ -n "$offset" ] && [ -n "$base" ] && address=$(printf '0x%x' $((0x$base + 0x$offset)))
    fi
    [ -n "$address" ] || fail "the map does not list CreateMediaServer"
    extra_imports=""
    if [ -f "$bin/OVRUDidado.pdb" ]; then
        # The product: the DLL's debug directory names the PDB beside it by
        # its signature (GUID and age), as Visual Studio matches them.
        debug_dir=$(llvm-readobj --coff-debug-directory "$bin/OVRUDidado.dll")
        echo "$debug_dir" | grep -q 'PDBFileName: .*OVRUDidado.pdb' || fail "the DLL's debug directory names no OVRUDidado.pdb"
        # The GUID's bytes as stored, written as a GUID (its first three
        # fields little-endian), and the ages.
        dll_guid=$(echo "$debug_dir" | sed -n 's/.*PDBGUID: (\(.*\))$/\1/p' | awk '{
            printf "%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s", $4,$3,$2,$1, $6,$5, $8,$7, $9,$10, $11,$12,$13,$14,$15,$16 }')
        dll_age=$(echo "$debug_dir" | sed -n 's/.*PDBAge: \([0-9]*\)$/\1/p')
        summary=$(llvm-pdbutil dump -summary "$bin/OVRUDidado.pdb")
        pdb_guid=$(echo "$summary" | sed -n 's/^ *GUID: {\(.*\)}$/\1/p')
        pdb_age=$(echo "$summary" | sed -n 's/^ *Age: \([0-9]*\)$/\1/p')
        [ -n "$pdb_guid" ] && [ "$dll_guid" = "$pdb_guid" ] && [ "$dll_age" = "$pdb_age" ] ||
            fail "the DLL's debug directory names PDB $dll_guid age $dll_age, the PDB is $pdb_guid age $pdb_age"
        line=$(llvm-symbolizer --obj="$bin/OVRUDidado.dll" "$address" | sed -n 2p)
        debug="PDB beside it"
        extra_imports=$source_dir/cmake/library-imports-clang.txt
    else
        [ -f "$bin/OVRUDidado.dll.debug" ] || fail "no bin/OVRUDidado.pdb or bin/OVRUDidado.dll.debug"
        link=$(i686-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$bin/OVRUDidado.dll" \
            /dev/null 2>/dev/null | tr -d '\000' | head -c 20)
        [ "$link" = "OVRUDidado.dll.debug" ] || fail "the DLL's debug link names \"$link\""
        line=$(i686-w64-mingw32-addr2line -e "$bin/OVRUDidado.dll.debug" "$address")
        debug="debug file linked"
    fi
    case "$line" in
    *ClientMediaServer.cpp:[0-9]*) ;;
    *) fail "the debug information places CreateMediaServer ($address) at $line" ;;
    esac
    llvm-readobj --coff-imports "$prefix/lib/OVRUDidado.lib" | grep -q 'Format: COFF-import-file' ||
        fail "lib/OVRUDidado.lib is not in the short import format"
    # shellcheck disable=SC2086
    sh "$source_dir/cmake/check-library.sh" "$bin/OVRUDidado.dll" $extra_imports 2>/dev/null
    echo "package (Windows): version $version everywhere; DLL stripped, $debug ($line), map, short-format import library"
    ;;
linux)
    pc_version=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion OVRUDidado)
    [ "$pc_version" = "$version" ] || fail "pkg-config version $pc_version, header $version"
    # The versioned SONAME with its two links, and no run path for hosts.
    lib=$prefix/lib
    soname=$(readelf -d "$lib/libOVRUDidado.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ "$soname" = libOVRUDidado.so.1 ] || fail "SONAME \"$soname\", not libOVRUDidado.so.1"
    [ -L "$lib/libOVRUDidado.so" ] && [ "$(readlink "$lib/libOVRUDidado.so")" = libOVRUDidado.so.1 ] ||
        fail "lib/libOVRUDidado.so is not a link to libOVRUDidado.so.1"
    real=$(readlink "$lib/libOVRUDidado.so.1")
    case "$real" in
    libOVRUDidado.so.1.[0-9]*.[0-9]*) [ -f "$lib/$real" ] && [ ! -L "$lib/$real" ] ||
        fail "lib/$real is not the library's file" ;;
    *) fail "lib/libOVRUDidado.so.1 links to \"$real\"" ;;
    esac
    libs=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --libs OVRUDidado)
    case "$libs" in *rpath*) fail "the pkg-config file gives a run path: $libs" ;; esac
    echo "package (Linux): version $version in the header, the CMake package and pkg-config;" \
        "SONAME $soname (lib/$real, links .so.1 and .so), no run path in pkg-config"
    ;;
*) fail "unknown target $target" ;;
esac
