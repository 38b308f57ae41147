#!/bin/sh
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan + UBSan) and
# runs each for a bounded time, starting from its seed corpus in
# fuzz/corpus/<target>/.  New inputs go to a scratch corpus in the build
# directory, never into the repository.  Fails on the first fault found;
# the input that caused it is left in the build directory's fuzz/ folder.
#   sh scripts/fuzz.sh [seconds per target, default 20] [target ...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)

targets=${*:-$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')}
cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $targets

bin=build/fuzz/fuzz
work=build/fuzz/fuzz-runs
mkdir -p "$work"

# Inputs longer than the reader's 8192-byte buffer reach its refill and
# too-large paths.
max_len() {
    case "$1" in
        reply_stream_fuzz|role_lex_fuzz|event_handler_fuzz) echo 20000 ;;
        *) echo 4096 ;;
    esac
}

status=0
for target in $targets; do
    corpus="$work/$target-corpus"
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
    log="$work/$target.log"
    printf '%-22s %4ss ... ' "$target" "$seconds"
    if (cd "$bin" && OVMS_FUZZ_ROOT="$PWD/../fuzz-runs" ASAN_OPTIONS=detect_leaks=1 \
            ./"$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
            -print_final_stats=1 -artifact_prefix=./"$target"- "../fuzz-runs/$target-corpus") \
            >"$log" 2>&1; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "ok, $execs runs, corpus $(ls "$corpus" | wc -l)"
    else
        echo "FAULT (see $log)"
        grep -a -m5 -E 'property broken|ERROR:|runtime error' "$log" || true
        status=1
    fi
done
exit $status
