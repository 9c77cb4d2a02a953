#!/usr/bin/env bash
# Starts the reference panel service in demo mode, in the foreground, for the
# README's main command (scripts/run.sh) and for trying the panel by hand.
#
# Usage: scripts/demo-service.sh [more `vorlane-service serve` options...]
#   e.g. scripts/demo-service.sh --seed 7 --allow-origin http://localhost:5173
#
# Environment (all optional):
#   VORLANE_DATA_DIR        folder of the demo database, created when missing;
#                           the file is $VORLANE_DATA_DIR/vorlane-service.db (default ./data)
#   VORLANE_SERVICE_LISTEN  HOST:PORT to listen on (default 127.0.0.1:8787)
#   VORLANE_DEMO_PACE       seconds between simulated patient movements (default 4)
#   VORLANE_DEMO_PASSWORD   password of the demo account (default "demo"; user is "demo")
#   VORLANE_SERVICE_BIN     the executable (default build/service/vorlane-service;
#                           build it first with scripts/build.sh)
#
# On start it prints two lines on standard output:
#   Demo sign-in: user "demo", password "demo" (slug <32 hex digits>)
#   listening on http://127.0.0.1:8787/sincronizar/painel.php
# and serves until SIGINT or SIGTERM, then exits 0. The script replaces itself
# with the service (exec), so the process id of `scripts/demo-service.sh &` is
# the service's own and killing it stops the service. The demo account, its two
# units and the simulated patients persist in the database across restarts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

data_dir=${VORLANE_DATA_DIR:-$root/data}
listen=${VORLANE_SERVICE_LISTEN:-127.0.0.1:8787}
pace=${VORLANE_DEMO_PACE:-4}
service=${VORLANE_SERVICE_BIN:-$root/build/service/vorlane-service}

if [[ ! -x "$service" ]]; then
  echo "demo-service: $service not found; build it with scripts/build.sh" >&2
  exit 1
fi
mkdir -p "$data_dir"
exec "$service" serve --demo --listen "$listen" --db "$data_dir/vorlane-service.db" \
  --pace "$pace" "$@"
