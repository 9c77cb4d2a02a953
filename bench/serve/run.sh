#!/usr/bin/env bash
# Builds the asset-serving benchmark (its own build tree, build-bench/ unless
# VORLANE_BENCH_BUILD_DIR says otherwise) and prints its figures: requests per
# second for each file of the page, and each way of serving as a fraction of
# copying the same bytes from memory. Extra arguments go to Google Benchmark
# (e.g. --benchmark_filter=index).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${VORLANE_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=ON >/dev/null
cmake --build "$dir" -j 2 --target vorlane-serve-bench
results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$dir/bench/serve/vorlane-serve-bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results" \
  --benchmark_out_format=json "$@"
echo
node bench/serve/summary.mjs "$results"
