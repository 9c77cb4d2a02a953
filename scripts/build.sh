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
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@"
cmake --build "$dir"
