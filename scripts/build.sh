#!/usr/bin/env bash
# Configures and builds the project. Usage: scripts/build.sh [release|asan]
#   release  build/          the shell, the service, their tests (default)
#   asan     build-asan/     the same under AddressSanitizer and UBSan
# Extra arguments after the kind go to CMake's configure step
# (e.g. -DVORLANE_SERVICE_URL=https://painel.example.org/sincronizar/painel.php).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZE=ON) ;;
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
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@"
cmake --build "$dir"
