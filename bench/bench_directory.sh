#!/usr/bin/env bash
# Directory mode of the benchmark: files per second of `varnotte-cli --jobs 1` and
# `--jobs 2` over the same folder of corpus JPEG files, median of several rounds.
#
#   bench/bench_directory.sh [CLI] [ROUNDS] [COPIES]
#
# CLI defaults to build/cli/varnotte-cli, ROUNDS to 5; the folder holds every JPEG
# file of the real corpus COPIES times (default 3). Outputs are removed before each
# round, so every round does the same work. Take figures on a quiet machine.
#
# What two cores can give at all on this machine is measured too: two independent
# `--jobs 1` processes side by side, each over one half of the same files (hard links).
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

# The halves for the side-by-side run: every other file.
mkdir "$work/half1" "$work/half2"
n=0
for f in "$work"/photos/*; do
    ln "$f" "$work/half$((n % 2 + 1))/"
    n=$((n + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "folder: $files JPEG files, $bytes bytes; $rounds rounds each; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
# One round of a mode; prints its wall time in microseconds.
round() {
    rm -rf "$work"/*_opt
    local start end
    start=$(date +%s%N)
    case $1 in
    side)
        (cd "$work" && "$cli" --quiet --jobs 1 half1 >/dev/null) &
        (cd "$work" && "$cli" --quiet --jobs 1 half2 >/dev/null) &
        wait
        ;;
    *) (cd "$work" && "$cli" --quiet --jobs "$1" photos >/dev/null) ;;
    esac
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
# Rounds interleaved, so that a change of load touches every mode alike.
declare -A times rate
for ((r = 1; r <= rounds; r++)); do
    for mode in 1 2 side; do
        times[$mode]+="$(round "$mode") "
    done
done
for mode in 1 2 side; do
    med=$(printf '%s\n' ${times[$mode]} | median)
    rate[$mode]=$(awk -v n="$files" -v us="$med" 'BEGIN { printf "%.1f", n / (us / 1e6) }')
    case $mode in
    side) label="two --jobs 1 side by side, a half each" ;;
    *) label="--jobs $mode" ;;
    esac
    printf -- "%s: median %.3f s, %s files/s (rounds: %s)\n" "$label" \
        "$(awk -v us="$med" 'BEGIN { print us / 1e6 }')" "${rate[$mode]}" \
        "$(printf '%s ' ${times[$mode]} | awk '{ for (i = 1; i <= NF; i++) printf "%.3f ", $i / 1e6 }')"
done
awk -v a="${rate[1]}" -v b="${rate[2]}" -v s="${rate[side]}" 'BEGIN {
    printf "ratio --jobs 2 / --jobs 1: %.2fx; the machine limit (side by side / --jobs 1): %.2fx\n", b / a, s / a }'
