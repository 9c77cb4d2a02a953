#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each
# for the given number of seconds (default 60) on a copy of its committed seed
# corpus, so the committed corpus never grows. Fails when any target crashes or
# breaks one of its invariants; the crashing input is kept in
# test-artifacts/fuzz/. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_serve_asset fuzz_dispatch fuzz_service_protocol)
fi

source scripts/compiler-cache.sh
cmake -S . -B build-fuzz -G Ninja -DVORLANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${compiler_cache_flags[@]}" >/dev/null
cmake --build build-fuzz -j 2 --target "${targets[@]}"

artifacts="$root/test-artifacts/fuzz"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for target in "${targets[@]}"; do
  echo "=== $target: ${seconds} s ==="
  cp -r "fuzz/corpus/$target" "$work/$target"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/$target-")
  if [[ -f "fuzz/$target.dict" ]]; then options+=(-dict="fuzz/$target.dict"); fi
  if "build-fuzz/fuzz/$target" "${options[@]}" "$work/$target" >"$work/$target.log" 2>&1; then
    grep -E '(DONE |stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
      "$work/$target.log" || true
    echo "$target: no crash"
  else
    tail -n 60 "$work/$target.log"
    cp "$work/$target.log" "$artifacts/$target.log"
    echo "$target: FAILED (input and log in $artifacts)"
    failed=1
  fi
done
exit "$failed"
