#!/bin/sh
# The project's own source rules that a compiler does not check, one line
# each: a pattern, where it is banned, and why.  Lists every line that
# breaks a rule and fails (scripts/test.sh runs it).
#   - No strcpy, strcat, sprintf, vsprintf, wcscpy, wcscat, swprintf
#     outside the tests: every copy and format is bounded (snprintf, memcpy
#     with a checked length).
#   - The locks (docs/architecture.md): the library (client/, supervision/,
#     libsrc/, log/, common/) takes os:: mutexes through os::MutexLock only:
#     no std::mutex, std::thread or std::condition_variable (one exception
#     below), and nowhere but in os/ and the tests a hand-paired
#     os::LockMutex / os::UnlockMutex, which an exception or an early
#     return leaves locked.  The tools may use the standard library's
#     threads and locks; the OS layer's POSIX twins are built on them.
#   - No plain thread_local anywhere: OS_THREAD_LOCAL (os/os.h) keeps the
#     Windows build's debug information linkable.
#   - log/DebugLog.cpp keeps one std::mutex: the log file's creation lock
#     must exist before any static constructor logs, and only a constant-
#     initialised std::mutex does.
set -eu
cd "$(dirname "$0")/.."
bad=0
report() {
    # $1: the rule's reason; stdin: grep -n lines
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        echo "lint: $line: $1"
        bad=1
    done
}
product=$(git ls-files 'client/*' 'common/*' 'supervision/*' 'libsrc/*' 'log/*' 'os/*' 'include/*' \
    'tools/*' 'bench/*' 'fuzz/*' | grep -E '\.(cpp|h|hpp|inc)$' | grep -v '/tests/')
library=$(git ls-files 'client/*' 'common/*' 'supervision/*' 'libsrc/*' 'log/*' |
    grep -E '\.(cpp|h|hpp|inc)$')
outside_os=$(git ls-files 'client/*' 'common/*' 'supervision/*' 'libsrc/*' 'log/*' 'include/*' \
    'tools/*' | grep -E '\.(cpp|h|hpp|inc)$' | grep -v '/tests/')

# shellcheck disable=SC2086
report "an unbounded copy or format (use snprintf or a checked memcpy)" <<EOF_LINES
$(grep -nE '(^|[^a-z_])(strcpy|strcat|sprintf|vsprintf|wcscpy|wcscat|swprintf)[[:space:]]*\(' $product /dev/null || true)
EOF_LINES
# shellcheck disable=SC2086
report "the library locks with os::MutexLock (docs/architecture.md)" <<EOF_LINES
$(grep -nE 'std::(thread|condition_variable|mutex|recursive_mutex|lock_guard|unique_lock|scoped_lock)\b' $library /dev/null |
    grep -vE '^log/DebugLog\.cpp:[0-9]+:(std::mutex s_log_file_creation;|.*std::lock_guard<std::mutex> hold\(s_log_file_creation\);)' || true)
EOF_LINES
# shellcheck disable=SC2086
report "a hand-paired lock (hold it with os::MutexLock)" <<EOF_LINES
$(grep -nE 'os::(LockMutex|UnlockMutex)[[:space:]]*\(' $outside_os /dev/null || true)
EOF_LINES
everything=$(git ls-files | grep -E '\.(cpp|h|hpp|inc)$')
# shellcheck disable=SC2086
report "a plain thread_local (write OS_THREAD_LOCAL, os/os.h: the Windows build cannot link it with debug information)" <<EOF_LINES
$(grep -nE '(^|[^A-Za-z_])thread_local([^A-Za-z_]|$)' $everything /dev/null | grep -v '^os/os\.h:' || true)
EOF_LINES
[ $bad = 0 ] || exit 1
echo "lint: every source line follows the project's rules"
