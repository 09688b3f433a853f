#!/usr/bin/env bash
# Instructions of one Browse frame (10, 1,000 and 10,000 items) and of one memcpy of a 1024x768 frame,
# counted by callgrind. Usage: bench/frame_cost.sh [build dir]   (default build/host-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host-release}
program=$build/bench/browse_frame_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$2.out" \
    "$program" --benchmark_filter="^$1\$" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$out/$2.out"
}

small=$(count 'BM_BrowseFrame/10' small)
middle=$(count 'BM_BrowseFrame/1000' middle)
large=$(count 'BM_BrowseFrame/10000' large)
copy=$(count 'BM_FrameMemcpy' copy)
echo "browse frame, 10 items:     $small instructions"
echo "browse frame, 1000 items:   $middle instructions"
echo "browse frame, 10000 items:  $large instructions"
echo "memcpy of one frame:        $copy instructions"
awk -v s="$small" -v l="$large" -v c="$copy" \
  'BEGIN { printf "ratio to memcpy: %.2f (10 items), %.2f (10000 items)\n", s / c, l / c }'
