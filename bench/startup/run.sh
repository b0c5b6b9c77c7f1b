#!/usr/bin/env bash
# Times `vetra version` from process start to exit on an installed tree and prints the
# median, the 90th percentile and the best of N runs. Target: median under 20 ms.
# Usage: bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-50}
prefix=$(mktemp -d /tmp/vetra-bench-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/vetra" version >/dev/null  # warm the page cache
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$prefix/bin/vetra" version >/dev/null
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
p90=${sorted[$((runs * 9 / 10))]}
awk -v n="$runs" -v m="$median" -v p="$p90" -v b="${sorted[0]}" 'BEGIN {
  printf "vetra version: %d runs, median %.1f ms, p90 %.1f ms, best %.1f ms (target: median < 20 ms)\n", n, m / 1000, p / 1000, b / 1000
}'
