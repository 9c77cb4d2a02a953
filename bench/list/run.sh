#!/usr/bin/env bash
# Waiting-list bench: builds vorlane-page-bench (build-bench/), then times the list
# drawn after polls of 50 to 1000 records (see bench/list/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/page-harness/build.sh
exec node bench/list/run.mjs "$@"
