#!/usr/bin/env bash
# Builds the Windows build and runs its tests under Wine, in one Wine prefix
# made for this run and removed after it:
#   - the core's unit tests, cross-compiled;
#   - tests/windows: vorlane.exe with no WebView2 runtime, the Credential
#     Manager store, vorlane.exe on the stand-in WebView2Loader.dll (window
#     under Xvfb included), and the MSI when tests/windows has its test.
# Usage: scripts/test-windows.sh [test files of tests/windows]
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh >/dev/null || { echo "the Windows build failed" >&2; exit 1; }
build=${VORLANE_WINDOWS_BUILD_DIR:-build-windows}/x64
export VORLANE_WINDOWS_BUILD=$PWD/$build

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-wine-XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
# A bare prefix: no Mono or Gecko, which nothing here needs.
wineboot -i >/dev/null 2>&1

status=0
echo "--- the core's unit tests under Wine"
# Left out, as they have nothing to test here: the cases about corrupt Brotli
# streams (this build stores its assets as they are), and the thread that
# cannot be created with a one-byte stack (Windows rounds any stack size up to
# its minimum, so that thread is created).
excluded='*corrupt_brotli_is_absent:ServeWithoutIndex.*'
excluded+=':ServedAssetsFacts.OnlyTheFirstEntryOfAKeyCountsEvenWhenItIsCorrupt'
excluded+=':Startup.ThreadCreationFailureNeverBuildsTheContext:*thread_not_created'
wine "$build/shell/tests/windows/vorlane_core_test.exe" --gtest_brief=1 --gtest_filter="-$excluded" \
  || status=1
wineserver -w

echo "--- vorlane.exe, the Credential Manager and the installer under Wine"
if [[ $# -eq 0 ]]; then set -- tests/windows; fi
node --test --test-concurrency=1 "$@" || status=1
exit $status
