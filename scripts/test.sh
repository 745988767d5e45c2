#!/usr/bin/env bash
# Installs what is missing, builds and runs every check, in three builds:
#   1. Release (GCC): the whole suite, the window's tests and the fuzz harnesses over
#      their seeds and committed regression inputs included;
#   2. clang with AddressSanitizer and UndefinedBehaviorSanitizer: the same suite. The
#      fuzz harnesses run here with the compiler and sanitizers of the libFuzzer build
#      (scripts/fuzz.sh), over the same seeds, regression inputs and memory limits;
#   3. ThreadSanitizer (GCC): the threaded tests (ctest label "threads").
# Every build treats a warning as an error. A failing test fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quietly.sh

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
common=(-G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
# The sanitizer builds: optimised as sanitizers are meant to run, with the line tables
# their reports need and no more debug information.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTTE_BENCH=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

echo "== build and test"
quietly cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release "${common[@]}"
quietly cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer (clang), fuzz harnesses included"
CC=clang CXX=clang++ quietly cmake -S . -B build-asan -DVARNOTTE_SANITIZE=ON "${sanitized[@]}" "${common[@]}"
quietly cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== threaded tests with ThreadSanitizer"
quietly cmake -S . -B build-tsan -DVARNOTTE_TSAN=ON -DVARNOTTE_GUI=OFF "${sanitized[@]}" "${common[@]}"
quietly cmake --build build-tsan -j"$jobs" --target threaded_tests
# A race fails the test that met it: the process ends with TSan's exit code.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads
