#!/bin/sh
# Runs a Windows program under Wine in a prefix inside the build tree,
# created once per build tree (headless: Wine's null graphics driver, so
# hidden windows and their messages work without a display).
set -e
build_dir=${OVMS_WINE_BUILD_DIR:-$(pwd)}
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/.ovms-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.ovms-ready" ]; then
            wineboot -i >/dev/null 2>&1 || true
            wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
            wineserver -w
            touch "$WINEPREFIX/.ovms-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# A program that needs a DLL Wine cannot find ends with status 53 and, with
# Wine's messages off, says nothing: name what is missing first.  Looked for
# beside the program, in the prefix's system folder, among Wine's own DLLs
# and on WINEPATH (the search Windows makes, less the current folder).
missing_dlls() {
    objdump=$(command -v i686-w64-mingw32-objdump) || return 0
    program=$1
    case "$program" in *.exe | *.EXE) ;; *) return 0 ;; esac
    [ -f "$program" ] || return 0
    folder=$(dirname "$program")
    "$objdump" -p "$program" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p' |
        while read -r dll; do
            lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
            found=no
            for place in "$folder" "$WINEPREFIX/drive_c/windows/system32" \
                /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows \
                $(printf '%s' "${WINEPATH:-}" | tr ';' ' '); do
                if [ -e "$place/$dll" ] || [ -e "$place/$lower" ]; then
                    found=yes
                    break
                fi
            done
            [ $found = yes ] || printf ' %s' "$dll"
        done
}
missing=$(missing_dlls "${1:-}")
if [ -n "$missing" ]; then
    echo "wine-run.sh: $1 needs DLLs that are not beside it or in Wine:$missing" >&2
    echo "wine-run.sh: it will not start (status 53); link the GCC runtime statically" \
        "(the OVRUDidado package does) or copy these DLLs beside the program" >&2
fi
exec wine "$@"
