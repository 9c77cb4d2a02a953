#!/usr/bin/env bash
# Builds the reference service (its own build tree, build-bench/ unless
# VORLANE_BENCH_BUILD_DIR says otherwise), starts a private PostgreSQL server
# beside it and runs one of the service benchmarks; see README.md. Settings
# are environment variables, read by the scripts.
#   bench/service/run.sh             the poll on SQLite, on PostgreSQL and from nginx
#   bench/service/run.sh failover    two instances behind nginx, one killed
set -euo pipefail
cd "$(dirname "$0")/../.."
script=bench/service/${1:-bench}.mjs
[[ -f $script ]] || { echo "no such benchmark: $script" >&2; exit 2; }
for tool in wrk nginx node psql; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: install scripts/deps/apt-bench.txt and apt-service.txt" >&2; exit 1; }
done
dir=${VORLANE_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=ON \
  -DVORLANE_BUILD_SERVICE=ON >/dev/null
cmake --build "$dir" -j 2 --target vorlane-service
# 512 connections to each server, and wrk's own, need more descriptors than
# some shells allow by default.
ulimit -n 16384 2>/dev/null || ulimit -n "$(ulimit -Hn)"
VORLANE_SERVICE_BIN="$(pwd)/$dir/service/vorlane-service" \
  exec bash scripts/with-postgres.sh node "$script"
