#!/bin/sh
# Checks the built library: the single export CreateMediaServer and, for the
# DLL, a PE32 i386 image that imports only Windows' own DLLs.
set -eu
lib="$1"
case "$lib" in
*.dll)
    dump=$(i686-w64-mingw32-objdump -p "$lib")
    echo "$dump" | grep -q "file format pei-i386" || { echo "not a PE32 i386 image"; exit 1; }
    echo "$dump" | grep -q "^Magic.*010b" || { echo "not PE32 (optional header magic)"; exit 1; }
    exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $NF}')
    [ "$exports" = "CreateMediaServer" ] || { echo "exports: $exports"; exit 1; }
    imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $imports; do
        case "$dll" in
        kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|winmm.dll|msvcrt.dll|shell32.dll|ole32.dll) ;;
        *) echo "imports a DLL that is not Windows' own: $dll"; exit 1 ;;
        esac
    done
    echo "PE32 i386, export CreateMediaServer, imports:" $imports
    ;;
*)
    exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TtDdBbRrWwVviu]/ {print $3}' | sort -u)
    [ "$exports" = "CreateMediaServer" ] || { echo "exports: $exports"; exit 1; }
    echo "export CreateMediaServer"
    ;;
esac
