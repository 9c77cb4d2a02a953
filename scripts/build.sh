#!/usr/bin/env bash
# Configures and builds the project. Usage: scripts/build.sh [release|asan|asan-unit|run]
#   release  build/          the shell, the service, their tests (default), as a
#                            distribution builds them: CMake's Release type
#                            (-O3), with debug information added for the
#                            tests' backtraces
#   asan     build-asan/     the same under AddressSanitizer and UBSan
#   asan-unit build-asan/    only the unit tests' programs (label "unit"), under
#                            AddressSanitizer and UBSan: what CI runs there
#   run      build/          only the panel and the service, without the tests
#                            (what scripts/run.sh needs; no GoogleTest)
# Extra arguments after the kind go to CMake's configure step
# (e.g. -DVORLANE_SERVICE_URL=https://painel.example.org/sincronizar/painel.php).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
targets=()
case "$kind" in
  release)
    dir=build
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DBUILD_TESTING=ON)
    ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON -DBUILD_TESTING=ON) ;;
  asan-unit)
    dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON -DBUILD_TESTING=ON)
    targets=(--target vorlane_unit_tests)
    ;;
  run)
    dir=build
    # The same type as `release`, so that both kinds share build/.
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g)
    # A new tree leaves the tests out; a tree that has them keeps them.
    [[ -f ${VORLANE_BUILD_DIR:-$dir}/CMakeCache.txt ]] || flags+=(-DBUILD_TESTING=OFF)
    targets=(--target vorlane vorlane-service)
    ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
# VORLANE_SERVICE_PORT bakes a loopback service on another port into the page,
# so that a second checkout can run its end-to-end tests beside this one.
if [[ -n ${VORLANE_SERVICE_PORT:-} ]]; then
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:${VORLANE_SERVICE_PORT}/sincronizar/painel.php")
fi
# VORLANE_BUILD_DIR puts the build elsewhere (a helper's own tree beside the
# default one).
dir=${VORLANE_BUILD_DIR:-$dir}
source scripts/compiler-cache.sh
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "${compiler_cache_flags[@]}" "$@"
cmake --build "$dir" "${targets[@]}"
