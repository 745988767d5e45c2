#!/usr/bin/env bash
# One photo, one process: what a script or an upload hook pays per photo. Whole
# processes side by side, rounds interleaved, each timed with `perf stat -r RUNS`:
#
#   varnotte-cli --version           against  jpegtran -version
#   varnotte-cli PHOTO (defaults)    against  jpegoptim -m86 PHOTO and the floor's process
#
#   bench/bench_startup.sh [BUILD] [PHOTO] [ROUNDS] [RUNS]
#
# BUILD defaults to build (it needs cli/varnotte-cli and bench/bench_floor_process),
# PHOTO to a 640 x 480 camera photo of the corpus (0.3 Mpixel), ROUNDS to 5, RUNS to 20.
# The floor's process (bench_floor_process) decodes and re-encodes the photo with
# libjpeg-turbo alone, with the pipeline's settings. Each output is removed before each
# run (perf's --pre), so that every run writes a new file as a first run does. jpegoptim
# writes into a folder of its own (-d) for the same reason; it keeps the input's
# metadata and makes Huffman tables for each file, so it does more work than the floor.
# Prints per contender the medians over the rounds of the mean processor time
# (task-clock: user + sys of all threads) and of the mean wall time of one process, and
# the ratios. Without perf (package linux-perf) or when it cannot count task-clock
# here, a loop timed by the shell stands in (said so in the output).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
photo=${2:-${VARNOTTE_CORPUS_DIR:-../shared/corpus}/real/exif-samples/gps/DSCN0010.jpg}
rounds=${3:-5}
runs=${4:-20}
cli=$build/cli/varnotte-cli
floor=$build/bench/bench_floor_process
for tool in "$cli" "$floor"; do
    [[ -x $tool ]] || { echo "no $tool: build the targets varnotte-cli and bench_floor_process" >&2; exit 1; }
done
for tool in jpegtran jpegoptim; do
    command -v "$tool" > /dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -f $photo ]] || { echo "no photo $photo" >&2; exit 1; }
cli=$(realpath "$cli")
floor=$(realpath "$floor")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/jpegoptim"
cp "$photo" "$work/photos/photo.jpg"
input=$work/photos/photo.jpg

names=(version jpegtran_version photo jpegoptim floor)
declare -A label=(
    [version]="varnotte-cli --version"
    [jpegtran_version]="jpegtran -version"
    [photo]="varnotte-cli PHOTO"
    [jpegoptim]="jpegoptim -m86 PHOTO"
    [floor]="floor process PHOTO"
)
declare -A cmd=(
    [version]="$cli --version"
    [jpegtran_version]="jpegtran -version"
    [photo]="$cli $input"
    [jpegoptim]="jpegoptim -q -m86 -d $work/jpegoptim $input"
    [floor]="$floor $input $work/floor.jpg"
)
declare -A pre=(
    [version]=true
    [jpegtran_version]=true
    [photo]="rm -f $work/photos_opt/photo.jpg"
    [jpegoptim]="rm -f $work/jpegoptim/photo.jpg"
    [floor]="rm -f $work/floor.jpg"
)

use_perf=false
if command -v perf > /dev/null && perf stat -e task-clock -o /dev/null true 2> /dev/null; then
    use_perf=true
fi

# One batch of RUNS runs of a contender; prints "task-clock-ms wall-ms", each the mean of one run.
batch() {
    local name=$1
    if $use_perf; then
        LC_ALL=C perf stat -e task-clock -r "$runs" --pre "${pre[$name]}" -o "$work/stat" \
            ${cmd[$name]} > /dev/null 2>&1
        awk '/task-clock/ { cpu = $1 } /seconds time elapsed/ { wall = $1 * 1000 }
             END { printf "%.3f %.3f\n", cpu, wall }' "$work/stat"
    else
        local TIMEFORMAT='%3R %3U %3S' t
        t=$( { time (for ((i = 0; i < runs; i++)); do ${pre[$name]}; ${cmd[$name]} > /dev/null 2>&1; done); } 2>&1 )
        read -r real user sys <<< "$t"
        awk -v r="$real" -v u="$user" -v s="$sys" -v n="$runs" \
            'BEGIN { printf "%.3f %.3f\n", (u + s) * 1000 / n, r * 1000 / n }'
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pixels=$(rdjpgcom -verbose "$input" 2> /dev/null | sed -n 's/.* \([0-9]*\)w \* \([0-9]*\)h.*/\1 x \2/p')
echo "photo: $photo (${pixels:-? x ?}, $(stat -c %s "$input") bytes); $rounds rounds of $runs runs;" \
    "$(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
$use_perf && echo "timer: perf stat -r $runs (task-clock)" ||
    echo "timer: perf cannot count task-clock here; a shell loop timed with bash's time (includes the rm before each run)"

# Each contender once first: it must succeed and write its output (and the files are
# in the page cache for every timed run).
for name in "${names[@]}"; do
    ${pre[$name]}
    ${cmd[$name]} > /dev/null 2>&1 || { echo "failed: ${cmd[$name]}" >&2; exit 1; }
done
for out in "$work/photos_opt/photo.jpg" "$work/jpegoptim/photo.jpg" "$work/floor.jpg"; do
    [[ -s $out ]] || { echo "no output $out" >&2; exit 1; }
done

declare -A cpus walls
for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do
        read -r c w <<< "$(batch "$name")"
        cpus[$name]+="$c "
        walls[$name]+="$w "
    done
done

declare -A cpu wall
printf '%-26s %12s %12s\n' "per process" "task-clock" "wall"
for name in "${names[@]}"; do
    cpu[$name]=$(printf '%s\n' ${cpus[$name]} | median)
    wall[$name]=$(printf '%s\n' ${walls[$name]} | median)
    printf '%-26s %9.2f ms %9.2f ms\n' "${label[$name]}" "${cpu[$name]}" "${wall[$name]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "varnotte-cli --version / jpegtran -version: task-clock $(ratio "${cpu[version]}" "${cpu[jpegtran_version]}")x," \
    "wall $(ratio "${wall[version]}" "${wall[jpegtran_version]}")x"
echo "varnotte-cli PHOTO / jpegoptim -m86: task-clock $(ratio "${cpu[photo]}" "${cpu[jpegoptim]}")x," \
    "wall $(ratio "${wall[photo]}" "${wall[jpegoptim]}")x"
echo "varnotte-cli PHOTO / floor process: task-clock $(ratio "${cpu[photo]}" "${cpu[floor]}")x," \
    "wall $(ratio "${wall[photo]}" "${wall[floor]}")x"
