#!/bin/sh
# Checks the built library: the single export CreateMediaServer; no function
# of the OS layer's extras for tools and tests (os/tools.h, os/testing.h)
# inside it; and, for the DLL, a PE32 i386 image that imports only Windows'
# own DLLs and, from them, exactly the functions of cmake/library-imports.txt.
# Runs after every link of the library and as the library_exports test.
set -eu
lib="$1"
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# The functions that os/tools.h and os/testing.h declare: none may be in the
# library.
extras=$(sed -n 's/^[A-Za-z_][A-Za-z0-9_:<>]*[ *&]\{1,\}\([A-Z][A-Za-z0-9]*\)(.*/\1/p' \
    "$source_dir/os/tools.h" "$source_dir/os/testing.h" | sort -u | paste -sd'|' -)
[ -n "$extras" ] || { echo "no function found in os/tools.h and os/testing.h"; exit 1; }
check_extras() {  # $1: the symbol table, demangled
    found=$(echo "$1" | grep -E " os::($extras)\(" || true)
    [ -z "$found" ] || { echo "the library holds tool or test aids:"; echo "$found"; exit 1; }
}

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
        kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|winmm.dll|msvcrt.dll|shell32.dll|ole32.dll|iphlpapi.dll) ;;
        *) echo "imports a DLL that is not Windows' own: $dll"; exit 1 ;;
        esac
    done
    # "dll function" per imported function: objdump lists each DLL's
    # functions below its name, one "address hint name" a line.
    functions=$(echo "$dump" | awk '
        /^\tDLL Name:/ { dll = tolower($3); next }
        /^$/ { dll = "" }
        dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $NF }' | sort -u)
    # A second argument names a file of imports that one toolchain may add:
    # allowed there, not required.
    allowed=$(grep -v -e '^#' -e '^[[:space:]]*$' "$source_dir/cmake/library-imports.txt")
    optional=$(if [ -n "${2:-}" ]; then grep -v -e '^#' -e '^[[:space:]]*$' "$2" || true; fi)
    differences=$({ echo "$allowed" | sed 's/^/listed /'; echo "$optional" | sed 's/^/optional /'
                    echo "$functions" | sed 's/^/imported /'; } |
        awk '{ key = $2 " " $3 } $1 == "listed" { listed[key] = 1 } $1 == "optional" { optional[key] = 1 }
             $1 == "imported" { imported[key] = 1 }
             END { for (k in imported) if (!(k in listed) && !(k in optional)) print "  imported, not listed: " k
                   for (k in listed) if (!(k in imported)) print "  listed, no longer imported: " k }' | sort)
    if [ -n "$differences" ]; then
        echo "the DLL's imports differ from cmake/library-imports.txt:"
        echo "$differences"
        exit 1
    fi
    # The DLL's functions: its symbol table, or (the product, whose symbols
    # are in its PDB) the PDB's public symbols; a DLL with neither cannot be
    # checked.
    symbols=$(i686-w64-mingw32-nm -C "$lib" 2>/dev/null || true)
    pdb=${lib%.dll}.pdb
    if [ -z "$symbols" ] && [ -f "$pdb" ]; then
        symbols=$(llvm-pdbutil dump -publics "$pdb" | sed -n 's/.*S_PUB32 .*`\(.*\)`$/\1/p' |
            llvm-cxxfilt -_ | sed 's/^/ /')
    fi
    [ -n "$symbols" ] || { echo "no symbols of the DLL to check (no symbol table, no PDB beside it)"; exit 1; }
    check_extras "$symbols"
    echo "PE32 i386, export CreateMediaServer, $(echo "$functions" | wc -l) imports as listed, from:" $imports
    ;;
*)
    exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TtDdBbRrWwVviu]/ {print $3}' | sort -u)
    [ "$exports" = "CreateMediaServer" ] || { echo "exports: $exports"; exit 1; }
    check_extras "$(nm -C "$lib")"
    echo "export CreateMediaServer, no tool or test aids"
    ;;
esac
