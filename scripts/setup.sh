#!/bin/sh
# Installs what building and testing need on a Debian 12 machine; installs
# only what is missing, so a second run costs a few seconds.
set -eu

need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages="cmake ninja-build g++ clang clang-format libclang-rt-14-dev llvm
  googletest libgtest-dev libbenchmark-dev valgrind lld pkg-config binutils-mingw-w64-i686
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  wine wine32:i386 libcli11-dev nlohmann-json3-dev libcpp-httplib-dev curl util-linux
  help2man
  chromium chromium-driver python3-selenium"
for p in $packages; do
    have "$p" || need="$need $p"
done

if [ -n "$need" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
