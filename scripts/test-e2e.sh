#!/usr/bin/env bash
# Runs the end-to-end tests of the real shell, each file in a process of its
# own: several files need the panel service's fixed loopback port (the address
# baked into the page), and a file's process must be gone, with every server it
# opened, before the next file starts. Every file runs even when one fails.
# Usage: scripts/test-e2e.sh [folder ...]   (default tests/e2e)
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for folder in "${@:-tests/e2e}"; do
  for file in "$folder"/*.test.mjs; do
    [[ -e $file ]] || continue
    node --test "$file" || status=1
  done
done
exit $status
