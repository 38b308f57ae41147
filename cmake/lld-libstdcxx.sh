#!/bin/sh
# Writes a copy of GCC's libstdc++.a that lld links with working exceptions.
#   sh cmake/lld-libstdcxx.sh <GCC library folder> <output folder>
#
# GCC gives the unwind table of each template instantiation a section of its
# own, ".eh_frame$<function>", marked link-once with no COMDAT symbol.  GNU ld
# keeps them inside .eh_frame; lld drops them, so the unwinder, which reads
# .eh_frame from GCC's crtbegin.o to the end marker of its crtend.o, finds no
# table for (say) std::string's _M_create, and a std::bad_alloc thrown there
# ends the program instead of reaching the library's catch.  The copy renames
# each such section to a plain ".eh_frame" without the link-once mark, which
# lld places between crtbegin's and crtend's parts like every other table.
set -eu
gcc_dir=$1
out=$2
objcopy=${OBJCOPY:-i686-w64-mingw32-objcopy}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
ar=${AR:-i686-w64-mingw32-ar}

work=$out/libstdc++-members
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && "$ar" x "$gcc_dir/libstdc++.a")
for member in "$work"/*.o; do
    renames=$("$objdump" -h "$member" | awk '$2 ~ /^\.eh_frame\$/ {
        printf " --rename-section %s=.eh_frame,alloc,load,readonly,data,contents", $2 }')
    # shellcheck disable=SC2086
    [ -z "$renames" ] || "$objcopy" $renames "$member"
done
rm -f "$out/libstdc++.a.new"
# Members keep the archive's own order.
(cd "$work" && "$ar" t "$gcc_dir/libstdc++.a" | xargs "$ar" rcs "$out/libstdc++.a.new")
left=$("$objdump" -h "$out/libstdc++.a.new" | grep -c ' \.eh_frame\$' || true)
[ "$left" -eq 0 ] || { echo "lld-libstdcxx: $left link-once unwind sections left" >&2; exit 1; }
mv "$out/libstdc++.a.new" "$out/libstdc++.a"
rm -rf "$work"
