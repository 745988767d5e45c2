#!/usr/bin/env bash
# Fuzzing with libFuzzer.
#   scripts/fuzz.sh regressions          run every target once over its seeds and the
#                                        committed crash inputs (part of the test command)
#   scripts/fuzz.sh run MINUTES [TARGET] fuzz for real; findings land in fuzz/findings/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quietly.sh

mode=${1:-regressions}
build=build-fuzz
corpus=../shared/corpus
targets=(fuzz_metadata fuzz_pipeline)

CC=clang CXX=clang++ quietly cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOTTE_FUZZ=ON -DVARNOTTE_GUI=OFF -DVARNOTTE_TESTS=OFF -DVARNOTTE_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
quietly cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
for t in "${targets[@]}"; do mkdir -p "fuzz/regressions/$t"; done
case "$mode" in
regressions)
  seeds=()
  if [ -d "$corpus" ]; then
    seeds=("$corpus/real" "$corpus/synthetic")
  elif [ "${CI:-}" = "true" ]; then
    echo "fuzz: the corpus $corpus is missing" >&2
    exit 1
  fi
  for t in "${targets[@]}"; do
    # -runs=0 executes every given input once and fuzzes nothing.
    "$build/fuzz/$t" -runs=0 -max_len=4194304 -rss_limit_mb=4096 "fuzz/regressions/$t" "${seeds[@]}" 2>"$build/$t.log" || {
      tail -40 "$build/$t.log" >&2
      echo "fuzz: $t failed on a seed or regression input" >&2
      exit 1
    }
    echo "fuzz: $t: $(grep -m1 -o 'INITED cov: [0-9]*' "$build/$t.log" || true), every seed and regression input ran without a fault"
  done
  ;;
run)
  minutes=${2:?minutes}
  only=${3:-}
  mkdir -p fuzz/findings
  for t in "${targets[@]}"; do
    [ -n "$only" ] && [ "$t" != "$only" ] && continue
    work="$build/corpus-$t"
    mkdir -p "$work"
    "$build/fuzz/$t" "$work" "fuzz/regressions/$t" "$corpus/real" "$corpus/synthetic" \
      -max_total_time=$((minutes * 60)) -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="fuzz/findings/$t-" -print_final_stats=1 2>&1 | tail -25
  done
  ;;
*)
  echo "usage: scripts/fuzz.sh regressions | run MINUTES [TARGET]" >&2
  exit 2
  ;;
esac
