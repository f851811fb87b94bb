#!/bin/bash
# Packing speed against gzip -1 on the same text, in one run with the two
# alternating: medians of the wall times and their ratio.
# Usage: bench/pack_speed.sh [RUXPACK] [RUNS]   (defaults: build/pack/ruxpack, 9)
# The text: the licences in /usr/share/common-licenses, repeated to ~24 MB.
set -euo pipefail
ruxpack=${1:-build/pack/ruxpack}
runs=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in /usr/share/common-licenses/*; do [ -L "$f" ] || cat "$f"; done > "$work/one.txt"
for _ in $(seq 100); do cat "$work/one.txt"; done > "$work/text.txt"

now() { date +%s%N; } # nanoseconds
pack_times=()
gzip_times=()
for _ in $(seq "$runs"); do
  t0=$(now); "$ruxpack" -f -o "$work/doc" "$work/text.txt"; t1=$(now)
  gzip -1 -c "$work/text.txt" > "$work/text.gz"; t2=$(now)
  pack_times+=($((t1 - t0)))
  gzip_times+=($((t2 - t1)))
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mp=$(median "${pack_times[@]}")
mg=$(median "${gzip_times[@]}")
size=$(stat -c %s "$work/text.txt")
doc=$(stat -c %s "$work/doc")
gz=$(stat -c %s "$work/text.gz")
awk -v s="$size" -v d="$doc" -v g="$gz" -v p="$mp" -v z="$mg" -v n="$runs" 'BEGIN {
  p /= 1e9; z /= 1e9
  printf "text %d bytes; document %d bytes (%.3f of the text); gzip -1 %d bytes (%.3f)\n", s, d, d / s, g, g / s
  printf "median of %d runs: ruxpack %.3f s (%.0f MB/s), gzip -1 %.3f s (%.0f MB/s)\n", n, p, s / p / 1e6, z, s / z / 1e6
  printf "ruxpack / gzip -1 time: %.2f\n", p / z
}'
