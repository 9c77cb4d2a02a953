#!/usr/bin/env bash
# Memory bench: builds vorlane-bench (build-bench/), then runs memory.mjs with the
# options given (see bench/memory/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/common/build.sh
exec node bench/memory/memory.mjs "$@"
