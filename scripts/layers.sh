#!/bin/sh
# Checks that every layer includes only the layers it may use
# (docs/architecture.md): one line per folder, the include prefixes allowed
# there.  Lists every include that breaks the rule and fails.
set -eu
cd "$(dirname "$0")/.."
rules='
include/                 OVRUDidado/
client/                  client/ include/ supervision/ libsrc/ log/ common/ os/os.h
client/events/           client/ libsrc/ log/ common/ os/os.h
supervision/             supervision/ log/ os/os.h
libsrc/                  libsrc/ os/os.h
log/                     log/ os/os.h
common/                  common/ os/os.h
os/                      os/
tools/common/            tools/common/ os/os.h os/tools.h
tools/agent/             tools/agent/ tools/common/ include/ OVRUDidado/ supervision/ log/ common/ os/os.h os/tools.h
tools/ovms/              tools/ovms/ tools/common/ include/ supervision/ log/ common/ os/os.h os/tools.h
'
bad=0
while read -r folder allowed; do
    [ -n "$folder" ] || continue
    # The folder's own files, not those of a deeper layer listed on its own.
    for file in $(git ls-files "$folder" | grep -E '\.(cpp|h|hpp|inc)$'); do
        case "$file" in client/events/*) [ "$folder" = client/ ] && continue ;; esac
        # The tools' own tests reach the library as tests do.
        case "$file" in tools/*/tests/*) continue ;; esac
        for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
            case "$included" in */*) ;; *) continue ;; esac  # a file of the same folder
            ok=0
            for prefix in $allowed; do
                case "$included" in "$prefix"*) ok=1 ;; esac
            done
            if [ $ok = 0 ]; then
                echo "layers: $file includes $included"
                bad=1
            fi
        done
    done
done <<EOF_RULES
$rules
EOF_RULES
[ $bad = 0 ] || exit 1
echo "layers: every include follows docs/architecture.md"
