#!/usr/bin/env bash
# The README's main command: sets the machine up, builds everything, starts the
# reference panel service in demo mode on loopback and opens the panel against
# it. On a machine without a display the panel runs on a virtual display and a
# screenshot of it is refreshed every few seconds.
#
# Settings (environment):
#   VORLANE_DATA_DIR   where the demo keeps its database and screenshots (default ./data)
#   VORLANE_DEMO_PACE  seconds between simulated patient movements (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
bash scripts/build.sh release

data_dir=${VORLANE_DATA_DIR:-$root/data}
mkdir -p "$data_dir"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The service prints the demo sign-in when it starts.
VORLANE_DATA_DIR="$data_dir" bash scripts/demo-service.sh &
pids+=($!)
for _ in $(seq 1 100); do
  if bash -c 'exec 3<>/dev/tcp/127.0.0.1/8787' 2>/dev/null; then break; fi
  sleep 0.1
done

panel="$root/build/shell/src/app/vorlane"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$panel"
  exit $?
fi

# No display: a virtual one with a window manager, and a screenshot to look at.
display=:77
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
shot="$data_dir/screen.png"
(
  while sleep 3; do import -display "$display" -window root "$shot.tmp.png" 2>/dev/null &&
    mv "$shot.tmp.png" "$shot"; done
) &
pids+=($!)
echo "No display here: the panel runs on the virtual display $display."
echo "Look at $shot (refreshed every 3 seconds). Stop with Ctrl+C."
dbus-run-session -- bash -c 'printf "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0"' "$panel"
