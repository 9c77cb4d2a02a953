#!/usr/bin/env bash
# Call latency bench: builds vorlane-page-bench (build-bench/), then times 20 calls
# from the service's answer to the chime heard (see bench/latency/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/page-harness/build.sh
exec node bench/latency/run.mjs "$@"
