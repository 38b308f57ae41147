#!/bin/sh
# Gives a test under Wine a data directory of its own.  On Windows the data
# directory lies below the common documents folder, in a folder named after
# the service that "Common.ini" beside the programs names; every program of
# a Wine prefix shares the default one, and an agent running there reads the
# client ports in it and sends its events to them.  So the test runs copies
# of ovms, the agent and the library from a folder of its own, beside a
# "Common.ini" that names a service of its own.
#   sh wine-own-service.sh make FOLDER NAME BUILD_DIR
#       copies ovms.exe, ovms-agent.exe and OVRUDidado.dll of BUILD_DIR into
#       FOLDER, names the service "NAME", and writes the Unix path of the
#       service's folder (which holds the data directory) to FOLDER/service-folder.
#   sh wine-own-service.sh remove FOLDER
#       removes the service's folder and FOLDER.
set -u
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
make)
    folder=$2 name=$3 build=$4
    mkdir -p "$folder" || exit 1
    for program in "$build/tools/ovms.exe" "$build/tools/ovms-agent.exe" "$build/OVRUDidado.dll"; do
        cp "$program" "$folder/" || exit 1
    done
    printf '[Settings]\r\nServiceName=%s\r\n' "$name" > "$folder/Common.ini"
    # Where the copies' data directory is, as ovms itself works it out.
    data_dir=$(OVMS_WINE_BUILD_DIR=$build timeout 120 sh "$here/wine-run.sh" "$folder/ovms.exe" info |
        tr -d '\r' | sed -n 's/^ *data_directory: //p')
    case "$data_dir" in
    *"\\$name\\"*) ;;
    *)
        echo "wine-own-service.sh: the copies' data directory is \"$data_dir\", not one of \"$name\"" >&2
        exit 1
        ;;
    esac
    unix_dir=$(winepath -u "$data_dir" 2> /dev/null)
    [ -n "$unix_dir" ] || exit 1
    dirname "$unix_dir" > "$folder/service-folder"
    printf '%s\n' "a data directory of the test's own: $data_dir"
    ;;
remove)
    folder=$2
    if [ -f "$folder/service-folder" ]; then
        service=$(cat "$folder/service-folder")
        case "$service" in
        */Ostravine/HearthSuite/?*) rm -rf "$service" ;;
        esac
    fi
    rm -rf "$folder"
    ;;
*)
    echo "usage: wine-own-service.sh make FOLDER NAME BUILD_DIR | remove FOLDER" >&2
    exit 2
    ;;
esac
