#!/usr/bin/env bash
# Builds everything and runs every test suite: the README's test command and
# what CI runs. Every suite runs even when an earlier one fails; the exit
# status is non-zero when any failed. Screenshots and recordings the tests make
# land in test-artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1
bash scripts/build.sh release || exit 1
bash scripts/build.sh asan || exit 1

export VORLANE_BIN="$root/build/shell/src/app/vorlane"
mkdir -p test-artifacts

passed=0
failed=0
failed_names=()
# Each suite has a generous time limit, so that a hung test can never use up
# the whole of a CI run and hide the results of the others.
suite() {
  local name=$1 limit=$2
  shift 2
  echo
  echo "=== $name ==="
  if timeout --kill-after=30s "$limit" "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
}

suite "clang-format and clang-tidy" 20m bash scripts/lint.sh build
# The service's storage, protocol and HTTP cases run on SQLite and on a
# private PostgreSQL server started for the run.
suite "native tests (unit, keyring, speech, resources, service on SQLite and PostgreSQL)" 20m \
  bash scripts/with-postgres.sh ctest --test-dir build --output-on-failure --timeout 600
suite "native unit tests under AddressSanitizer and UBSan" 20m \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -L unit
suite "fuzzing: asset serving, page commands, service requests (libFuzzer, 60 s each)" 20m \
  bash scripts/fuzz.sh 60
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
# The Windows build under Wine and Xvfb: the core's unit tests, vorlane.exe
# without a WebView2 runtime and on the stand-in loader, the Credential
# Manager store and the MSI (one Wine prefix for the whole suite).
suite "Windows build under Wine: unit tests, vorlane.exe, Credential Manager, MSI" 20m \
  bash scripts/test-windows.sh
# Packages the programs of build/ (stripped), installs both packages on this
# machine, runs them and purges them again, then does the same in a Debian 12
# container booted with systemd (as root; skipped otherwise). The container's
# system is made once (several minutes) and kept in /var/cache/vorlane.
suite "Debian packages: lintian, units, install, kiosk session, purge, booted under systemd" 45m \
  env VORLANE_PACKAGE_FROM_BUILD=build node --test --test-concurrency=1 tests/package

echo
if ((failed)); then
  printf 'failed suite: %s\n' "${failed_names[@]}"
fi
echo "suites: $passed passed, $failed failed"
((failed == 0))
