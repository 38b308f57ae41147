#!/bin/sh
# Builds both targets and runs every test: the Linux build under ASan+UBSan,
# the Windows DLL and its tests under Wine.  Installs what is missing first.
# Each step prints one line with the time it took; its output is kept in
# build/logs/test/ and its end is shown when it fails (OVMS_VERBOSE=1 shows
# everything as it runs).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/steps.sh
steps_begin build/logs/test

sh scripts/setup.sh

step "Style: every C++ file follows .clang-format" sh scripts/format.sh --check
step "Layers: every include follows docs/architecture.md" sh scripts/layers.sh
step "Lint: bounded copies and formats, the lock rule" sh scripts/lint.sh

step "Linux (ASan + UBSan): build" \
    sh -ec 'cmake --preset asan; cmake --build --preset asan -j "$1"' - "$jobs"
step "Linux (ASan + UBSan): tests" ctest --preset asan -j "$jobs"
step "Linux (ASan + UBSan): the tests once more as an ordinary user" \
    sh scripts/test-as-user.sh --with OVMS_EXIT_HOST=build/asan/tests/exit_host \
    --with OVMS_LIBRARY_FILE=build/asan/libOVRUDidado.so build/asan/tests/ovms_tests --gtest_brief=1
step "Linux (ASan + UBSan): sharing for an ordinary user's connections" \
    sh scripts/test-as-user.sh build/asan/tools/ovms_agent_tests --gtest_filter='AgentAccounts*' --gtest_brief=1
step "Linux (ASan + UBSan): the panel's folder picker as an ordinary user" \
    sh scripts/test-as-user.sh build/asan/tools/ovms_panel_tests --gtest_filter='PanelFolderPicker*' --gtest_brief=1

step "Windows (i686, clang + lld for mingw-w64): build" \
    sh -ec 'cmake --preset windows; cmake --build --preset windows -j "$1"' - "$jobs"
step "Windows: tests under Wine" ctest --preset windows
step "Windows: the PDB beside the DLL, and a frame inside the DLL symbolised with it" sh scripts/pdb.sh
step "Windows with mingw-w64's GCC: the library, its tests and the MSVC-ABI host under Wine" \
    sh -ec 'cmake --preset windows-gcc
        cmake --build --preset windows-gcc -j "$1" --target OVRUDidado ovms_tests msvc_host
        ctest --preset windows-gcc -R "^(ovms_tests|library_exports|msvc_abi_host)$"' - "$jobs"

# The concurrency and load tests under ThreadSanitizer, and a short bounded
# run of every fuzz target.
step "Linux (ThreadSanitizer): build" \
    sh -ec 'cmake --preset tsan; cmake --build --preset tsan -j "$1" --target ovms_tests' - "$jobs"
mkdir -p build/tsan/tests/root
step "Linux (ThreadSanitizer): concurrency and load tests" \
    env OVMS_ROOT="$PWD/build/tsan/tests/root" OVMS_LOAD_OPS=2000 TSAN_OPTIONS=halt_on_error=1 \
    build/tsan/tests/ovms_tests --gtest_filter='Concurrency*:Load*:Faults*:Release*:CppLayer*:WindowThread*:EventChannel*:DaemonLoop*:DaemonConnections*:Registration*:ResultFileRace*:HostExit*:OsMutex*:OsThreads*:OsEvents*'
step "Fuzz targets: 20 s each" sh scripts/fuzz.sh 20
step "Linux (valgrind): 1000 client objects made and released, nothing lost" \
    sh -ec 'cmake --preset release; cmake --build --preset release -j "$1" --target cycle_host
        ctest --preset release -L valgrind' - "$jobs"

step "Package: install, build the example host against it, run it against the agent" \
    sh scripts/example.sh

steps_end "All tests passed on both targets"
