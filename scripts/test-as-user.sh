#!/bin/sh
# Runs the native test program once more as an ordinary user, so that rules
# which tell the system account from the user (RunBySystem, the per-user data
# directory) are tested where the two differ.  The program is copied into a
# folder of that user's, with a root folder of its own: the tests write beside
# their program, and the build tree may be closed to that user.  Each
# --with NAME=FILE copies FILE there too and names the copy in the
# environment variable NAME (programs the tests start, the library they load).
# Run as root (CI); a run by an ordinary user is that test already, so the
# step is skipped then.
#   scripts/test-as-user.sh [--with NAME=FILE]... <test program> [gtest arguments]
set -eu
user=ovms-test

if [ "$(id -u)" -ne 0 ]; then
    echo "test-as-user: not root; the regular run already ran as the ordinary user $(id -un)"
    exit 0
fi
if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi

stage=$(mktemp -d /tmp/ovms-as-user.XXXXXX)
trap 'rm -rf "$stage"' EXIT INT TERM
chmod 755 "$stage"
named=""
while [ "${1:-}" = "--with" ]; do
    name=${2%%=*}
    file=${2#*=}
    cp "$file" "$stage/"
    named="$named $name=$stage/$(basename "$file")"
    shift 2
done
program=$1
shift
cp "$program" "$stage/"
mkdir "$stage/root"
chown -R "$user" "$stage"
cd "$stage"
echo "test-as-user: $(basename "$program") as $user (uid $(id -u "$user")), root folder $stage/root"
# shellcheck disable=SC2086  # $named holds NAME=value words without blanks
runuser -u "$user" -- env OVMS_ROOT="$stage/root" $named "./$(basename "$program")" "$@"
