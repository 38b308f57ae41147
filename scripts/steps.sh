# Sourced by the project's scripts: runs their long steps with one line each.
# A step's own output goes to a log file of its own; the line says how long
# the step took, and a failing step shows the end of its log and where the
# whole log is.  OVMS_VERBOSE=1 shows every step's output as it runs as well.
#
#   . scripts/steps.sh
#   steps_begin build/logs/test        # where the logs go (emptied first)
#   step "Building the library" cmake --build --preset asan
#   steps_end                          # prints the total time
#
# OVMS_STEP_TAIL sets how many lines of a failing step's log are shown
# (default 60).

steps_dir=${steps_dir:-build/logs}
steps_n=0
steps_t0=$(date +%s)

steps_begin() {
    case $1 in
        /*) steps_dir=$1 ;;
        *) steps_dir=$PWD/$1 ;;
    esac
    rm -rf "$steps_dir"
    mkdir -p "$steps_dir"
    steps_n=0
    steps_t0=$(date +%s)
}

# steps_elapsed <start>: seconds since <start>, as "12 s" or "3 min 4 s".
steps_elapsed() {
    s=$(($(date +%s) - $1))
    if [ "$s" -ge 60 ]; then
        printf '%d min %d s' $((s / 60)) $((s % 60))
    else
        printf '%d s' "$s"
    fi
}

# step <title> <command> [arguments...]: runs the command with its output in
# the step's log.  Returns the command's status after saying what happened.
step() {
    steps_title=$1
    shift
    steps_n=$((steps_n + 1))
    steps_name=$(printf '%s' "$steps_title" | tr -c 'A-Za-z0-9' '-' | tr -s '-' | cut -c1-40)
    steps_log=$(printf '%s/%02d-%s.log' "$steps_dir" "$steps_n" "${steps_name%-}")
    printf '%s ... ' "$steps_title"
    steps_start=$(date +%s)
    if [ "${OVMS_VERBOSE:-0}" = 1 ]; then
        printf '\n'
        { "$@" 2>&1; echo $? > "$steps_log.status"; } | tee "$steps_log"
        steps_status=$(cat "$steps_log.status")
        rm -f "$steps_log.status"
    else
        steps_status=0
        "$@" > "$steps_log" 2>&1 || steps_status=$?
    fi
    if [ "$steps_status" -eq 0 ]; then
        printf 'ok (%s)\n' "$(steps_elapsed "$steps_start")"
        return 0
    fi
    printf 'FAILED (%s, status %d)\n' "$(steps_elapsed "$steps_start")" "$steps_status"
    if [ "${OVMS_VERBOSE:-0}" != 1 ]; then
        printf -- '---- the end of its log:\n'
        tail -n "${OVMS_STEP_TAIL:-60}" "$steps_log" | sed 's/^/    /'
        printf -- '----\n'
    fi
    printf 'The whole log: %s\n' "$steps_log"
    return "$steps_status"
}

steps_end() {
    printf '%s (%s in all; logs in %s)\n' "$1" "$(steps_elapsed "$steps_t0")" "$steps_dir"
}
