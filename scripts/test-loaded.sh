#!/usr/bin/env bash
# Runs the real-process suites again and again on a machine kept busy by
# stress-ng, the way CI can meet a machine that is still doing other work.
# A suite that passes here has no wait that depends on the machine's speed.
# Usage: scripts/test-loaded.sh [--runs N] [--load WORKERS] [suite ...]
#   suites: e2e faults package windows (default: all four)
#   --runs   how many runs in a row (default 3)
#   --load   stress-ng CPU workers (default twice the cores)
# Expects the release build (scripts/build.sh release); builds it if missing.
# Every run of every suite goes on after a failure; the exit status is
# non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=3
load=$(($(nproc) * 2))
suites=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    e2e | faults | package | windows) suites+=("$1"); shift ;;
    *) echo "test-loaded: unknown argument $1" >&2; exit 2 ;;
  esac
done
((${#suites[@]})) || suites=(e2e faults package windows)

[[ -x build/shell/src/app/vorlane ]] || bash scripts/build.sh release || exit 1
export VORLANE_BIN="$root/build/shell/src/app/vorlane"
mkdir -p test-artifacts

run_suite() {
  case $1 in
    e2e) bash scripts/test-e2e.sh tests/e2e ;;
    faults) bash scripts/test-e2e.sh tests/faults ;;
    package) env VORLANE_PACKAGE_FROM_BUILD=build node --test --test-concurrency=1 tests/package ;;
    windows) bash scripts/test-windows.sh ;;
  esac
}

# The load runs in a process group of its own, so that it ends with this
# script however the script ends.
setsid stress-ng --cpu "$load" --quiet &
stress_pid=$!
trap 'kill -- -"$stress_pid" 2>/dev/null' EXIT
echo "test-loaded: stress-ng --cpu $load on $(nproc) cores, $runs runs of: ${suites[*]}"

passed=0
failed=0
results=()
for ((run = 1; run <= runs; run++)); do
  for name in "${suites[@]}"; do
    echo
    echo "=== run $run: $name (load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="
    started=$SECONDS
    if timeout --kill-after=30s 60m bash -c "$(declare -f run_suite); run_suite $name"; then
      verdict=passed
      passed=$((passed + 1))
    else
      verdict=FAILED
      failed=$((failed + 1))
    fi
    results+=("$(printf 'run %d  %-8s %-7s %4d s' "$run" "$name" "$verdict" $((SECONDS - started)))")
  done
done

echo
printf '%s\n' "${results[@]}"
echo "loaded runs: $passed passed, $failed failed"
((failed == 0))
