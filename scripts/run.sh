#!/usr/bin/env bash
# The README's main command: sets the machine up, builds everything, starts the
# reference panel service in demo mode on loopback and opens the panel against
# it. On a machine without a display the panel runs in a private session of
# its own (virtual display, session bus, keyring, sound server), signs in by
# itself on its first run, and a screenshot of it is refreshed every few seconds.
#
# Settings (environment):
#   VORLANE_DATA_DIR   where the demo keeps its database and screenshots (default ./data);
#                      without a display also the panel's profile and keyring (session/)
#   VORLANE_DEMO_PACE  seconds between simulated patient movements (default 4)
#   VORLANE_DEMO_PASSWORD           the demo account's password (default "demo")
#   VORLANE_DEMO_KEYRING_PASSWORD   without a display: the password of the demo
#                                   session's keyring (default "vorlane-demo")
#   VORLANE_DEMO_DISPLAY            without a display: the virtual display (default :77)
#   VORLANE_SERVICE_LISTEN          the service's HOST:PORT (default 127.0.0.1:8787;
#                                   the panel talks to the address it was built with)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Only what building and running the panel and the service need: the tests'
# tools come with scripts/test.sh.
bash scripts/setup.sh run
bash scripts/build.sh run

data_dir=${VORLANE_DATA_DIR:-$root/data}
mkdir -p "$data_dir"
# Everything started here is stopped on exit, Ctrl+C or kill, newest first.
pids=()
scratch=$(mktemp -d)
cleanup() {
  trap - EXIT INT TERM
  local i pid alive
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # A few seconds to end cleanly (the panel takes its web processes along),
  # then whatever is left is ended by force.
  for _ in $(seq 1 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The service prints the demo sign-in when it starts.
VORLANE_DATA_DIR="$data_dir" bash scripts/demo-service.sh &
pids+=($!)
listen=${VORLANE_SERVICE_LISTEN:-127.0.0.1:8787}
for _ in $(seq 1 100); do
  if bash -c "exec 3<>/dev/tcp/${listen%:*}/${listen##*:}" 2>/dev/null; then break; fi
  sleep 0.1
done

panel="$root/build/shell/src/app/vorlane"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$panel"
  exit $?
fi

# No display: a virtual one, a session bus with an unlocked keyring for the
# sign-in password, a sound server that plays into nothing, and a screenshot
# to look at.
display=${VORLANE_DEMO_DISPLAY:-:77}
width=1920
height=1080
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids+=($xvfb)
export DISPLAY=$display
for _ in $(seq 1 100); do
  if xdpyinfo >/dev/null 2>&1 || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! kill -0 "$xvfb" 2>/dev/null; then
  echo "run: the virtual display $display could not start (is another one using it?)" >&2
  exit 1
fi
# No window manager: the panel covers the screen by itself without one, as
# in the kiosk session.

# A sound server of the demo's own with a null sink: the chime and the speech
# play into it rather than failing on a machine without a sound device.
pulse_dir="$scratch/pulse"
mkdir -p "$pulse_dir"
PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir/state" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false -F /dev/null \
  "--load=module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1" \
  --load=module-null-sink\ sink_name=vorlane_null >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 1 100); do
  pactl set-default-sink vorlane_null >/dev/null 2>&1 && break
  sleep 0.1
done

# The panel's profile (configuration, sign-in name) and the keyring that holds
# its password stay with the demo's database, so that removing the data folder
# starts the whole demo afresh, and a real keyring of this user is never touched.
export XDG_DATA_HOME="$data_dir/session/share"
mkdir -p "$XDG_DATA_HOME"
# Services the bus starts for its clients (such as a keyring prompt) get no
# display either: nothing may cover the panel or wait for an answer there.
env -u DISPLAY dbus-daemon --session --nofork --print-address=1 >"$scratch/bus" &
pids+=($!)
for _ in $(seq 1 100); do
  [[ -s "$scratch/bus" ]] && break
  sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")
export DBUS_SESSION_BUS_ADDRESS
# The keyring starts without DISPLAY: with one, a keyring that is locked would
# ask for its password in a prompt nobody can answer, and the panel would wait
# for it. Its password comes on standard input: it creates the login keyring
# on the first run and unlocks it later. It must not be empty, since without a
# login keyring storing the panel's password would ask for a new one.
printf '%s' "${VORLANE_DEMO_KEYRING_PASSWORD:-vorlane-demo}" |
  env -u DISPLAY gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

shot="$data_dir/screen.png"
(
  while sleep 3; do import -display "$display" -window root "$shot.tmp.png" 2>/dev/null &&
    mv "$shot.tmp.png" "$shot"; done
) &
pids+=($!)

# No accessibility bus belongs to this session; GTK would only wait for one.
NO_AT_BRIDGE=1 "$panel" &
panel_pid=$!
pids+=($panel_pid)
echo "No display here: the panel runs on the virtual display $display."
echo "Look at $shot (refreshed every 3 seconds). Stop with Ctrl+C."

# What the screen shows is read from screenshots, like an operator looking at
# it. The probe's colours are the panel page's own.
probe="$scratch/probe.png"
grab() { import -display "$display" -window root "$probe" 2>/dev/null; }
# The brightest channel (0-255) of one pixel of the last screenshot.
brightness() {
  local value
  value=$(convert "$probe" -format "%[fx:int(255*max(max(p{$1,$2}.r,p{$1,$2}.g),p{$1,$2}.b)+0.5)]" \
    info: 2>/dev/null) || true
  echo "${value:-0}"
}
# The bounding box "W H X Y" of the solid areas of one colour in the last
# screenshot (thin text in that colour is worn away first), or nothing.
solid_box() {
  local box w h x y
  box=$(convert "$probe" -fuzz 2% -fill black +opaque "$1" -fill white -opaque "$1" \
    -morphology Erode Square:3 -format '%@' info: 2>/dev/null) || return 0
  box=${box//[x+]/ }
  read -r w h x y <<<"$box"
  if ((w > 40 && h > 20)); then echo "$w $h $x $y"; fi
}

# Signs in the way an operator would, but only when the panel opens on the
# sign-in form of its configuration overlay (the first run): a configured
# panel starts on its own, with the password kept in the keyring.
sign_in_when_asked() {
  local field_box button_box w h x y
  for _ in $(seq 1 60); do
    sleep 2
    grab || continue
    # Until the page has started, the window is blank and light.
    (($(brightness 10 10) > 200)) && continue
    # The overlay darkens the whole window; without it the list is light.
    (($(brightness $((width - 10)) 10) > 60)) && return 0
    # The unit choice has the green "SALVAR E INICIAR": someone is already at it.
    [[ -n $(solid_box '#4caf50') ]] && return 0
    field_box=$(solid_box '#37474f')
    [[ -n $field_box ]] && break
  done
  [[ -n ${field_box:-} ]] || return 0
  # The box spans both fields, the name above the password.
  read -r w h x y <<<"$field_box"
  echo "run: signing in as \"demo\" in the overlay"
  xdotool mousemove $((x + w / 2)) $((y + h / 4)) click 1 key ctrl+a
  xdotool type --delay 40 demo
  xdotool mousemove $((x + w / 2)) $((y + h - h / 4)) click 1 key ctrl+a
  xdotool type --delay 40 "${VORLANE_DEMO_PASSWORD:-demo}"
  xdotool key Return
  # The unit choice follows the service's answer; "Geral (Todas)" is selected.
  for _ in $(seq 1 30); do
    sleep 2
    grab || continue
    button_box=$(solid_box '#4caf50')
    if [[ -n $button_box ]]; then
      read -r w h x y <<<"$button_box"
      xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
      echo "run: the panel started for all units"
      return 0
    fi
  done
  echo "run: the panel did not get past the sign-in; see $shot" >&2
}
sign_in_when_asked || true
wait "$panel_pid"
