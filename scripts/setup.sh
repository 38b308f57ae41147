#!/bin/sh
# Installs what building and testing need on a Debian 12 machine; installs
# only what is missing, so a second run costs a few seconds.  Prints one line;
# the package manager's output goes to build/logs/setup.log and its end is
# shown only when it fails.
set -eu
cd "$(dirname "$0")/.."

need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages="cmake ninja-build g++ clang clang-format libclang-rt-14-dev llvm
  googletest libgtest-dev libbenchmark-dev valgrind lld pkg-config binutils-mingw-w64-i686
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  wine wine32:i386 libcli11-dev nlohmann-json3-dev libcpp-httplib-dev curl util-linux
  help2man systemd libxml2-utils tmux
  python3-gi gir1.2-gupnp-1.6 gir1.2-gupnp-av-1.0 gir1.2-gssdp-1.6 gir1.2-gdkpixbuf-2.0 vlc-bin vlc-plugin-base ffmpeg kodi xvfb iproute2
  chromium chromium-driver python3-selenium"
for p in $packages; do
    have "$p" || need="$need $p"
done
# npm for axe-core below; a Node.js that brings its own npm needs no other.
command -v npm > /dev/null 2>&1 || need="$need npm"


SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# Another package manager on the machine (unattended upgrades, a second
# session) holds the lock for a while; wait for it instead of failing.
apt_get() {
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"
}
install_packages() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    apt_get update && apt_get install -y $need
}

# axe-core, the accessibility engine that the panel's browser test runs in
# the page (npm; the test reads it from here or from OVMS_AXE_JS), and
# Lighthouse, which the same test runs against the panel with Debian's
# chromium (from here or OVMS_LIGHTHOUSE; pinned, since 13 wants Node.js 22).
axe_dir=/opt/ovms-npm
install_axe() {
    $SUDO mkdir -p "$axe_dir" &&
        $SUDO npm install --no-audit --no-fund --prefix "$axe_dir" axe-core@4.14.1
}
install_lighthouse() {
    $SUDO mkdir -p "$axe_dir" &&
        $SUDO npm install --no-audit --no-fund --prefix "$axe_dir" -E lighthouse@12.2.3
}

. scripts/steps.sh
mkdir -p build/logs
steps_dir=$PWD/build/logs
if [ -z "$need" ]; then
    echo "Debian packages: all $(echo $packages | wc -w) are installed"
else
    count=$(echo $need | wc -w)
    step "Installing $count Debian packages ($(echo $need | cut -c1-60)...)" install_packages
fi
if [ -f "$axe_dir/node_modules/axe-core/axe.min.js" ]; then
    echo "npm packages: axe-core is installed"
else
    step "Installing axe-core from npm (the panel test's accessibility check)" install_axe
fi
if [ -f "$axe_dir/node_modules/lighthouse/cli/index.js" ]; then
    echo "npm packages: lighthouse is installed"
else
    step "Installing lighthouse from npm (the panel test's audit)" install_lighthouse
fi
