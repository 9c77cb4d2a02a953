#!/usr/bin/env bash
# Start-up bench: builds vorlane-bench (build-bench/), then times 10 starts of
# vorlane and of Chromium's app-mode window, alternating. Options go to
# startup.mjs: --runs N, --records N, --settle MS (pause between runs).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/common/build.sh
exec node bench/startup/startup.mjs "$@"
