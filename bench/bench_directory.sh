#!/usr/bin/env bash
# Directory mode of the benchmark: files per second of `varnotte-cli --jobs 1` and
# `--jobs 2` over the same folder of corpus JPEG files, median of several rounds.
#
#   bench/bench_directory.sh [CLI] [ROUNDS] [COPIES]
#
# CLI defaults to build/cli/varnotte-cli, ROUNDS to 5; the folder holds every JPEG
# file of the real corpus COPIES times (default 3). Outputs are removed before each
# round, so every round does the same work. Take figures on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/cli/varnotte-cli}
rounds=${2:-5}
copies=${3:-3}
corpus=${VARNOTTE_CORPUS_DIR:-../shared/corpus}/real
[[ -x $cli ]] || { echo "no $cli: build the target varnotte-cli first" >&2; exit 1; }
[[ -d $corpus ]] || { echo "no corpus at $corpus" >&2; exit 1; }
cli=$(realpath "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos"
files=0
bytes=0
while IFS= read -r -d '' f; do
    rel=${f#"$corpus"/}
    for ((c = 1; c <= copies; c++)); do
        cp "$f" "$work/photos/$c-${rel//\//-}"
        files=$((files + 1))
        bytes=$((bytes + $(stat -c %s "$f")))
    done
done < <(find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "folder: $files JPEG files, $bytes bytes; $rounds rounds each; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A rate
for jobs in 1 2; do
    times=()
    for ((r = 1; r <= rounds; r++)); do
        rm -rf "$work/photos_opt"
        start=$(date +%s%N)
        (cd "$work" && "$cli" --quiet --jobs "$jobs" photos >/dev/null)
        end=$(date +%s%N)
        times+=("$(((end - start) / 1000))")
    done
    med=$(printf '%s\n' "${times[@]}" | median)
    rate[$jobs]=$(awk -v n="$files" -v us="$med" 'BEGIN { printf "%.1f", n / (us / 1e6) }')
    printf -- "--jobs %s: median %.3f s, %s files/s (rounds: %s)\n" "$jobs" \
        "$(awk -v us="$med" 'BEGIN { print us / 1e6 }')" "${rate[$jobs]}" \
        "$(printf '%s ' "${times[@]}" | awk '{ for (i = 1; i <= NF; i++) printf "%.3f ", $i / 1e6 }')"
done
awk -v a="${rate[1]}" -v b="${rate[2]}" 'BEGIN { printf "ratio --jobs 2 / --jobs 1: %.2fx\n", b / a }'
