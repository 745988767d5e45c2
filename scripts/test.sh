#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, and the fuzz targets over their seeds and the committed
# regression inputs. Every build here treats a warning as an error.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quietly.sh

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

echo "== build and test"
quietly cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release "${strict[@]}"
quietly cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
quietly cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTTE_SANITIZE=ON -DVARNOTTE_BENCH=OFF "${strict[@]}"
quietly cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== threaded tests with ThreadSanitizer"
quietly cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTTE_TSAN=ON \
  -DVARNOTTE_GUI=OFF -DVARNOTTE_BENCH=OFF "${strict[@]}"
quietly cmake --build build-tsan -j"$jobs" --target threaded_tests
# A race fails the test that met it: the process ends with TSan's exit code.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads

echo "== fuzz targets over seeds and regressions"
bash scripts/fuzz.sh regressions
