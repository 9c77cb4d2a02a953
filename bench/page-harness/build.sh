#!/usr/bin/env bash
# Builds `vorlane-page-bench` for bench/latency and bench/list in build-bench/
# (the benches' own tree, configured by bench/common/build.sh), with the
# panel service's loopback port from VORLANE_SERVICE_PORT baked into the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/common/build.sh
# Two jobs at most: the machine is shared.
cmake --build "${VORLANE_BENCH_BUILD_DIR:-build-bench}" --target vorlane-page-bench -j 2
