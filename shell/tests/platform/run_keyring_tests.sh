#!/usr/bin/env bash
# Runs the password store tests against a real gnome-keyring in a private D-Bus
# session, with a throw-away home directory so that the keyring starts empty.
#
#   run_keyring_tests.sh TEST_BINARY SCENARIO
#
# persistence   empty keyring; save, replace, read back from a second process,
#               after restarting the keyring daemon and after a new session
# unresponsive  the keyring daemon owns the Secret Service name but is stopped
# locked        the login keyring exists but nobody unlocks it
# no-service    a session bus without any Secret Service (and no activation)
# no-bus        the session bus address points nowhere
#
# DISPLAY is unset throughout: with a display a locked keyring would open an
# unlock prompt on it and wait for a person.
set -euo pipefail
binary=$1
scenario=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME GNOME_KEYRING_CONTROL
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The keyring's own unlock password, fed on standard input; it is not the
# panel's password and only guards this temporary keyring.
keyring_unlock=vorlane-test-keyring

# A session bus that activates nothing: the keyring runs only when started here.
cat >"$work/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Everything below runs inside a session: the functions are exported to it.
start_keyring() {  # [--locked]
    if [[ ${1:-} == --locked ]]; then
        gnome-keyring-daemon --daemonize --components=secrets </dev/null >/dev/null
    else
        printf '%s' "$keyring_unlock" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    fi
    for _ in $(seq 1 100); do
        if keyring_pid >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "the keyring daemon did not appear on the bus" >&2
    return 1
}
# The process that owns the Secret Service name on this private bus.
keyring_pid() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
        awk '{print $2}'
}
stop_keyring() {
    local pid
    pid=$(keyring_pid)
    kill "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
run_tests() {  # SCENARIO
    local filter
    case "$1" in
    fresh) filter='*LoadBeforeAnySaveIsEmpty:*EachSaveReplaces*' ;;
    write) filter='*WritesPasswordForLaterProcesses' ;;
    read) filter='*ReadsPasswordWrittenByAnEarlierProcess' ;;
    *) filter='*UnavailableStore*' ;;
    esac
    echo "--- scenario: $1"
    VORLANE_KEYRING_SCENARIO=$1 "$binary" --gtest_filter="$filter"
}
in_session() {  # SHELL-SNIPPET
    dbus-run-session --config-file="$work/session.conf" -- bash -euo pipefail -c "$1"
}
export -f start_keyring keyring_pid stop_keyring run_tests
export binary keyring_unlock

case "$scenario" in
persistence)
    in_session '
        start_keyring
        run_tests fresh
        run_tests write
        run_tests read            # a second process of the program
        stop_keyring
        start_keyring
        run_tests read            # after the keyring daemon restarted
        stop_keyring'
    in_session '
        start_keyring
        run_tests read            # a new session: bus and daemon both new
        stop_keyring'
    ;;
unresponsive)
    in_session '
        start_keyring
        pid=$(keyring_pid)
        kill -STOP "$pid"
        status=0
        run_tests unresponsive || status=$?
        kill -CONT "$pid"
        stop_keyring
        exit $status'
    ;;
locked)
    in_session '
        start_keyring
        run_tests write
        stop_keyring'
    in_session '
        start_keyring --locked
        run_tests locked
        stop_keyring'
    ;;
no-service)
    in_session 'run_tests no-service'
    ;;
no-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" run_tests no-bus
    ;;
*)
    echo "unknown scenario: $scenario" >&2
    exit 2
    ;;
esac
