#!/usr/bin/env bash
# Builds everything and runs every test suite: the README's test command and
# what CI runs. Every suite runs even when an earlier one fails; the exit
# status is non-zero when any failed. Screenshots and recordings the tests make
# land in test-artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# What each step took, in the order they ended, for the table at the end:
# "seconds<TAB>result<TAB>name".
step_times=()
record_time() {
  step_times+=("$(printf '%s\t%s\t%s' "$1" "$2" "$3")")
}
# A step that must succeed for anything else to run.
required_step() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name ==="
  if "$@"; then
    record_time $((SECONDS - started)) ok "$name"
  else
    record_time $((SECONDS - started)) FAILED "$name"
    print_times
    exit 1
  fi
}
print_times() {
  local line seconds result name total=$((SECONDS - run_started))
  echo
  echo "time (min:s)  result  step"
  for line in "${step_times[@]}"; do
    IFS=$'\t' read -r seconds result name <<<"$line"
    printf '%6d:%02d     %-6s  %s\n' $((seconds / 60)) $((seconds % 60)) "$result" "$name"
  done
  printf '%6d:%02d             the whole run\n' $((total / 60)) $((total % 60))
}
run_started=$SECONDS

# Steps that run beside the others: each shares no port, display, build
# folder or package state with anything that runs meanwhile, and spends its
# time waiting (on the network, on a clock) or on one core only. A step's
# output is kept and printed whole once it has ended.
background_pids=()
background_names=()
background_logs=()
background_step() {
  local name=$1 limit=$2 log
  shift 2
  log=$(mktemp "${TMPDIR:-/tmp}/vorlane-step-XXXXXX")
  (
    started=$SECONDS
    timeout --kill-after=30s "$limit" "$@" >"$log" 2>&1
    status=$?
    echo "$status $((SECONDS - started))" >"$log.result"
  ) &
  background_pids+=($!)
  background_names+=("$name")
  background_logs+=("$log")
  echo "=== $name: started beside the next steps ==="
}
# Waits for the background step NAME, prints its output and returns its status.
finish_background_step() {
  local i status seconds
  for i in "${!background_names[@]}"; do
    [[ ${background_names[i]} == "$1" ]] || continue
    wait "${background_pids[i]}"
    echo
    echo "=== $1 (ran beside the others) ==="
    cat "${background_logs[i]}"
    read -r status seconds <"${background_logs[i]}.result"
    rm -f "${background_logs[i]}" "${background_logs[i]}.result"
    record_time "$seconds" "$( ((status == 0)) && echo ok || echo FAILED)" "$1"
    return "$status"
  done
  return 1
}

required_step "setup" bash scripts/setup.sh
# The booted package test's Debian system is made from Debian's mirror while
# the builds run (only the first time on a machine; needs root).
if ((EUID == 0)); then
  background_step "Debian 12 base system for the booted package test" 30m \
    bash tests/package/debian-root.sh --base-only
fi
required_step "build: release (build/)" bash scripts/build.sh release
# The sanitizer build runs only the unit tests, and builds only their programs.
required_step "build: unit tests under AddressSanitizer and UBSan (build-asan/)" \
  bash scripts/build.sh asan-unit

export VORLANE_BIN="$root/build/shell/src/app/vorlane"
mkdir -p test-artifacts

passed=0
failed=0
failed_names=()
# Each suite has a generous time limit, so that a hung test can never use up
# the whole of a CI run and hide the results of the others.
suite() {
  local name=$1 limit=$2 started=$SECONDS
  shift 2
  echo
  echo "=== $name ==="
  if timeout --kill-after=30s "$limit" "$@"; then
    passed=$((passed + 1))
    record_time $((SECONDS - started)) ok "$name"
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    record_time $((SECONDS - started)) FAILED "$name"
  fi
}

suite "clang-format and clang-tidy" 20m bash scripts/lint.sh build
# The service's storage, protocol and HTTP cases run on SQLite and on a
# private PostgreSQL server started for the run.
suite "native tests (unit, keyring, speech, resources, service on SQLite and PostgreSQL)" 20m \
  bash scripts/with-postgres.sh ctest --test-dir build --output-on-failure --timeout 600
suite "native unit tests under AddressSanitizer and UBSan" 20m \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -L unit
suite "panel page: logic (jsdom) and rendering (Chromium)" 20m \
  node --test --test-concurrency=1 tests/page
if compgen -G tests/service-page >/dev/null; then
  suite "panel page against the reference service (Chromium)" 10m \
    node --test --test-concurrency=1 tests/service-page
fi
suite "desktop shell end to end (Xvfb, WebKitGTK)" 30m bash scripts/test-e2e.sh tests/e2e
if compgen -G 'tests/faults/*.test.mjs' >/dev/null; then
  suite "faults: outages, hangs, crashes, lost keyring and disk (real processes)" 40m \
    bash scripts/test-e2e.sh tests/faults
fi
# The fuzzers run for a fixed time, one at a time on one core, beside the
# Windows suite, which mostly waits on Wine and keeps at most one core busy.
fuzzing="fuzzing: asset serving, page commands, service requests (libFuzzer, 60 s each)"
background_step "$fuzzing" 20m bash scripts/fuzz.sh 60
# The Windows build under Wine and Xvfb: the core's unit tests, vorlane.exe
# without a WebView2 runtime and on the stand-in loader, the Credential
# Manager store and the MSI (one Wine prefix for the whole suite).
suite "Windows build under Wine: unit tests, vorlane.exe, Credential Manager, MSI" 20m \
  bash scripts/test-windows.sh
if finish_background_step "$fuzzing"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  failed_names+=("$fuzzing")
fi
# Packages the programs of build/ (stripped), installs both packages on this
# machine, runs them and purges them again, then does the same in a Debian 12
# container booted with systemd (as root; skipped otherwise). The container's
# system is made once (a few minutes, its base while the builds ran) and kept
# in /var/cache/vorlane.
if ((EUID == 0)); then
  finish_background_step "Debian 12 base system for the booted package test" || true
fi
suite "Debian packages: lintian, units, install, kiosk session, purge, booted under systemd" 45m \
  env VORLANE_PACKAGE_FROM_BUILD=build node --test --test-concurrency=1 tests/package

print_times
echo
if ((failed)); then
  printf 'failed suite: %s\n' "${failed_names[@]}"
fi
echo "suites: $passed passed, $failed failed"
((failed == 0))
