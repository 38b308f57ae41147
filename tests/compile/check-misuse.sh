#!/bin/sh
# Compiles misuse.cpp once per mistake and checks that the compiler names
# it: a dropped Result, Outcome or request handle warns ([[nodiscard]]); an
# Outcome, a Result or a state taken as an int does not compile; below
# C++17 the header stops with its own message.
#   tests/compile/check-misuse.sh <include dir> <c++ compiler> [its flags...]
# (the texts are GCC's and Clang's)
set -u
include=$1
shift
compiler=$*
source=$(dirname "$0")/misuse.cpp
failed=0
try() {  # try <case> <standard> <expected text, or "clean">
    output=$($compiler -std="$2" -Wall -Wextra -fsyntax-only -I"$include" -DCASE_"$1"=1 \
        -x c++ "$source" 2>&1)
    status=$?
    if [ "$3" = clean ]; then
        if [ $status -ne 0 ] || [ -n "$output" ]; then
            echo "misuse $1: expected a clean build, got status $status:"; echo "$output"; failed=1
        fi
    elif ! printf '%s\n' "$output" | grep -q -- "$3"; then
        echo "misuse $1 ($2): no \"$3\" in:"; echo "$output"; failed=1
    else
        echo "misuse $1 ($2): $3"
    fi
}
try none c++17 clean
try dropped_result c++17 "nodiscard"
try dropped_outcome c++17 "nodiscard"
try dropped_request c++17 "nodiscard"
try outcome_as_int c++17 "cannot convert\|no viable conversion\|cannot initialize"
try result_as_int c++17 "cannot convert\|no viable conversion\|cannot initialize"
try state_as_int c++17 "cannot convert\|no viable conversion\|cannot initialize"
try none c++14 "needs C++17 or later"
exit $failed
