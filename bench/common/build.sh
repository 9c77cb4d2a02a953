#!/usr/bin/env bash
# Builds what every desktop bench needs, in build-bench/ (its own tree, so the
# normal build/ is left as it is): `vorlane-bench`, the product around the
# bench copy of the page (bench/CMakeLists.txt), built like a release build.
# The page talks to the bench's fake panel service on loopback, on the port in
# VORLANE_SERVICE_PORT (default 8787), the same variable the benches read.
set -euo pipefail
cd "$(dirname "$0")/../.."
port=${VORLANE_SERVICE_PORT:-8787}
dir=${VORLANE_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=ON \
  -DVORLANE_BUILD_SERVICE=OFF \
  "-DVORLANE_SERVICE_URL=http://127.0.0.1:${port}/sincronizar/painel.php" >/dev/null
# Two jobs at most: the machine is shared.
cmake --build "$dir" --target vorlane-bench vorlane-bench-floor -j 2
