#!/bin/sh
# Formats every C++ file of the tree with the project's .clang-format, or,
# with --check, lists the files that differ from it and fails.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.hpp' '*.inc')
if [ "${1:-}" = "--check" ]; then
    bad=""
    for f in $files; do
        clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
    done
    if [ -n "$bad" ]; then
        echo "format: these files differ from .clang-format (run scripts/format.sh):" >&2
        for f in $bad; do echo "  $f" >&2; done
        exit 1
    fi
    echo "format: every C++ file follows .clang-format"
else
    clang-format -i $files
fi
