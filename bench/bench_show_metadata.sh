#!/usr/bin/env bash
# Reading metadata against two peers: `varnotte-cli --show-metadata`, `exiv2 -pa` and
# `exiftool` over the JPEG photos of a folder, in one run, rounds interleaved.
#   bench/bench_show_metadata.sh [CLI] [FOLDER] [ROUNDS]
# CLI defaults to build/cli/varnotte-cli, FOLDER to ../shared/corpus/real, ROUNDS to 7.
# Two ways a caller reads files: all of them named to one process, and one process per
# file (as a script or an upload hook does). Prints the medians of processor time
# (user + sys, what load on a shared machine disturbs least) and of wall time, and the
# ratios to exiv2. The peers come from Debian (`exiv2`, `libimage-exiftool-perl`;
# scripts/install-deps.sh installs them) and are run for measuring only.
set -euo pipefail

cli=${1:-build/cli/varnotte-cli}
folder=${2:-../shared/corpus/real}
rounds=${3:-7}
for tool in "$cli" exiv2 exiftool; do
  command -v "$tool" > /dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

# The photos: files that start with FF D8, whatever their names.
files=()
while IFS= read -r -d '' f; do
  [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' \n')" = "ffd8" ] && files+=("$f")
done < <(find "$folder" -type f -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "no JPEG files below $folder" >&2; exit 1; }
bytes=$(cat "${files[@]}" | wc -c)
echo "${#files[@]} JPEG files, $bytes bytes, below $folder; $rounds rounds"

declare -A cmd=(
  [varnotte]="$cli --show-metadata"
  [exiv2]="exiv2 -pa"
  [exiftool]="exiftool"
)
names=(varnotte exiv2 exiftool)

# Seconds of processor time and of wall time of one command, as "cpu wall".
measure() {
  local TIMEFORMAT='%3U %3S %3R' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 ) || true
  read -r user sys real <<< "$t"
  echo "$(echo "$user + $sys" | bc) $real"
}

all_files() { ${cmd[$1]} "${files[@]}"; }
per_file() { for f in "${files[@]}"; do ${cmd[$1]} "$f"; done; }

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for mode in all_files per_file; do
  declare -A cpu=() wall=()
  for ((r = 0; r < rounds; ++r)); do
    for n in "${names[@]}"; do
      read -r c w <<< "$(measure "$mode" "$n")"
      cpu[$n]+="$c "
      wall[$n]+="$w "
    done
  done
  echo
  echo "$mode: median seconds (processor, wall) and ratio to exiv2"
  base_cpu=$(tr ' ' '\n' <<< "${cpu[exiv2]}" | grep . | median)
  base_wall=$(tr ' ' '\n' <<< "${wall[exiv2]}" | grep . | median)
  for n in "${names[@]}"; do
    c=$(tr ' ' '\n' <<< "${cpu[$n]}" | grep . | median)
    w=$(tr ' ' '\n' <<< "${wall[$n]}" | grep . | median)
    printf '  %-9s %-36s cpu %7.3f s (%5.2fx)  wall %7.3f s (%5.2fx)\n' "$n" "${cmd[$n]}" \
      "$c" "$(echo "$c / $base_cpu" | bc -l)" "$w" "$(echo "$w / $base_wall" | bc -l)"
  done
  unset cpu wall
done
