#!/usr/bin/env bash
# Idle bench: builds vorlane-bench (build-bench/), then runs idle.mjs with the
# options given (see bench/idle/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/common/build.sh
exec node bench/idle/idle.mjs "$@"
