#!/bin/sh
# Installs the library as a package, builds the example host against the
# installed package, and runs it against the reference agent: for Linux, and
# for Windows with the toolchain file (the package found through
# CMAKE_PREFIX_PATH, the DLL placed beside the program), run under Wine.
#   scripts/example.sh [linux|windows|both]   (default: both)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
targets=${1:-both}
tmp=$(mktemp -d)
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# start_agent <command...>: starts the agent and waits until it listens.
start_agent() {
    "$@" > "$tmp/agent.log" 2>&1 &
    agent_pid=$!
    i=0
    until grep -q "listening on port" "$tmp/agent.log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 300 ] || { cat "$tmp/agent.log"; echo "the agent did not start"; exit 1; }
        sleep 0.1
    done
}

stop_agent() {
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=""
}

# run_example <command...>: runs the example host on the folder with one
# song and checks that it got as far as the song's resource and thumbnail.
run_example() {
    "$@" > "$tmp/example.out" 2>&1 || { cat "$tmp/example.out"; echo "the example host failed"; exit 1; }
    cat "$tmp/example.out"
    grep -q "scan done: 1 new files" "$tmp/example.out" &&
        grep -q "URL http://127.0.0.1:" "$tmp/example.out" &&
        grep -q "thumbnail .*VivovaAlbumArt" "$tmp/example.out" ||
        { echo "the example host did not reach the song's resource and thumbnail"; exit 1; }
}

# guide_blocks <linux|windows> <prefix>: every C++ block of
# docs/host-guide.md built against the installed package without warnings
# and run against the agent; the first is the example host itself, and the
# shell blocks are checked for their syntax.
guide_blocks() {
    target=$1 prefix=$2 dir=$tmp/guide-$1
    sh scripts/guide-blocks.sh "$dir" > "$dir.list"
    cmp -s "$dir/block-1.cpp" examples/first-host/first_host.cpp ||
        { echo "the guide's first block is not examples/first-host/first_host.cpp"; exit 1; }
    blocks=0
    for block in $(cat "$dir.list"); do
        case "$block" in
        *.sh) sh -n "$block" ;;
        *.cpp)
            program=${block%.cpp}
            if [ "$target" = linux ]; then
                c++ -std=c++17 -Wall -Wextra -Werror -o "$program" "$block" \
                    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs OVRUDidado) \
                    -Wl,-rpath,"$prefix/lib"
                "$program" "$tmp/media" > "$program.out" 2>&1 || { cat "$program.out"; echo "$block failed"; exit 1; }
            else
                i686-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -o "$program.exe" "$block" \
                    -I"$prefix/include" "$prefix/lib/OVRUDidado.lib" -static
                cp "$prefix/bin/OVRUDidado.dll" "$dir/"
                sh cmake/wine-run.sh "$program.exe" "$(winepath -w "$tmp/media" 2>/dev/null)" \
                    > "$program.out" 2>&1 || { cat "$program.out"; echo "$block failed"; exit 1; }
            fi
            blocks=$((blocks + 1))
            ;;
        esac
    done
    echo "host guide ($target): $blocks C++ blocks built without warnings and run, shell blocks checked"
}

# build_example <preset> <linux|windows> <prefix> <example build dir> [cmake arguments...]
build_example() {
    preset=$1 target=$2 prefix=$3 example=$4
    shift 4
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    rm -rf "$prefix" "$example"
    cmake --install "build/$preset" --prefix "$prefix" >/dev/null
    sh cmake/check-package.sh "$prefix" "$target"
    cmake -S examples/first-host -B "$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
    cmake --build "$example"
}

if [ "$targets" = linux ] || [ "$targets" = both ]; then
    prefix=$root/build/prefix
    build_example release linux "$prefix" build/first-host
    # The same host built without CMake, from what pkg-config says; the
    # pkg-config file gives no run path, so the host names the prefix's.
    c++ -std=c++17 -o build/first-host/first-host-pkg-config examples/first-host/first_host.cpp \
        $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs OVRUDidado) \
        -Wl,-rpath,"$prefix/lib"
    # The agent and the host find the same data directory below this root.
    export OVMS_ROOT="$tmp/root"
    mkdir -p "$OVMS_ROOT" "$tmp/media"
    printf 'ID3 a song for the example' > "$tmp/media/song.mp3"
    start_agent "$prefix/bin/ovms-agent"
    run_example build/first-host/first-host "$tmp/media"
    build/first-host/first-host-pkg-config
    guide_blocks linux "$prefix"
    stop_agent
    echo "example host (Linux): built against the installed package, ran against the agent"
fi

if [ "$targets" = windows ] || [ "$targets" = both ]; then
    prefix=$root/build/prefix-windows
    build_example windows windows "$prefix" build/first-host-windows \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
    [ -f build/first-host-windows/OVRUDidado.dll ] || { echo "OVRUDidado.dll is not beside first-host.exe"; exit 1; }
    # The Wine prefix of the Windows build; agent and host share its data
    # directory.
    export OVMS_WINE_BUILD_DIR="$root/build/windows"
    mkdir -p "$tmp/media"
    printf 'ID3 a song for the example' > "$tmp/media/song.mp3"
    start_agent sh cmake/wine-run.sh "$prefix/bin/ovms-agent.exe" --reset
    run_example sh cmake/wine-run.sh build/first-host-windows/first-host.exe \
        "$(winepath -w "$tmp/media" 2>/dev/null)"
    guide_blocks windows "$prefix"
    stop_agent
    echo "example host (Windows, under Wine): built against the installed package, ran against the agent"
fi
