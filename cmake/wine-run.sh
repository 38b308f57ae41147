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
exec wine "$@"
