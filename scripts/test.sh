#!/bin/sh
# Builds both targets and runs every test: the Linux build under ASan+UBSan,
# the Windows DLL and its tests under Wine.  Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

sh scripts/setup.sh

step() { printf '\n==== %s\n' "$*"; }

step "Style: every C++ file follows .clang-format"
sh scripts/format.sh --check
step "Layers: every include follows docs/architecture.md"
sh scripts/layers.sh

step "Linux (ASan + UBSan): build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step "Linux (ASan + UBSan): tests"
ctest --preset asan -j "$jobs"

step "Linux (ASan + UBSan): the tests once more as an ordinary user"
sh scripts/test-as-user.sh --with OVMS_EXIT_HOST=build/asan/tests/exit_host \
    --with OVMS_LIBRARY_FILE=build/asan/libOVRUDidado.so build/asan/tests/ovms_tests --gtest_brief=1

step "Windows (i686 mingw-w64): build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
step "Windows: tests under Wine"
ctest --preset windows
step "Windows (clang + lld): the DLL with a PDB, checked by the MSVC-ABI host"
sh scripts/pdb.sh

# ---- the concurrency and load tests under
# ThreadSanitizer, and a short bounded run of every fuzz target.
step "Linux (ThreadSanitizer): build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target ovms_tests
step "Linux (ThreadSanitizer): concurrency and load tests"
mkdir -p build/tsan/tests/root
OVMS_ROOT="$PWD/build/tsan/tests/root" OVMS_LOAD_OPS=2000 TSAN_OPTIONS=halt_on_error=1 \
    build/tsan/tests/ovms_tests --gtest_filter='Concurrency*:Load*:Faults*'
step "Fuzz targets: 20 s each"
sh scripts/fuzz.sh 20

step "Package: install, build the example host against it, run it against the agent"
sh scripts/example.sh

step "all tests passed on both targets"
