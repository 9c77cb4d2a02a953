#!/usr/bin/env bash
# Runs the sound player tests against a real PulseAudio server, private to the
# run, or without any sound server at all.
#
#   run_sound_tests.sh TEST_BINARY SCENARIO
#
# null-sink     a PulseAudio server whose default output is a null sink
# no-server     PULSE_SERVER points at a socket nobody listens on, and no
#               PulseAudio client may start a daemon of its own
set -euo pipefail
binary=$1
scenario=$2

work=$(mktemp -d)
pulse_pid=
cleanup() {
    if [[ -n $pulse_pid ]]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo 'autospawn = no' >"$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf

case "$scenario" in
  null-sink)
    socket=$work/pulse/native
    mkdir -p "$work/pulse"
    PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/pulse/state \
      pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false \
      -F /dev/null "--load=module-native-protocol-unix socket=$socket auth-anonymous=1" \
      --load="module-null-sink sink_name=vorlane_null" >"$work/pulse.log" 2>&1 &
    pulse_pid=$!
    export PULSE_SERVER=unix:$socket
    for _ in $(seq 1 100); do
      if pactl set-default-sink vorlane_null >/dev/null 2>&1; then break; fi
      sleep 0.1
    done
    pactl set-default-sink vorlane_null
    exec_filter='NullSink.*'
    ;;
  no-server)
    export PULSE_SERVER=unix:$work/no-sound-server
    exec_filter='NoSoundServer.*:Decoding.*'
    ;;
  *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
esac
"$binary" --gtest_filter="$exec_filter"
