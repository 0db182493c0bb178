#!/usr/bin/env bash
# Runs a command on a private headless Wayland desktop of its own, with a private session
# bus and the desktop portal, and (where the desktop has a way) a peer that gives the seat
# a pointer and a keyboard. The caller's session (display, bus, home) is never used.
#
#   with-wayland.sh [--desktop sway|kwin|gnome|weston] [--screen WxH]
#                   [--input-client PATH] [--peers DIR] -- command [args...]
#
# Each desktop is a file desktops/NAME.sh (sway by default) with two functions:
#   desktop_missing  prints what it lacks here, one per line (nothing when all is there)
#   desktop_start    starts it in this shell: it may use $tmp (a private folder),
#                    pids+=(...) (killed at exit, last first), wait_for, fail, $screen
#                    (WxH, or empty), $peers (the built test peers) and $input_client.
# The command gets WAYLAND_DISPLAY (absolute), XDG_RUNTIME_DIR (its own, mode 700),
# DBUS_SESSION_BUS_ADDRESS (private), XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE=wayland,
# QT_QPA_PLATFORM=wayland, HOME (private), QUORBEL_TEST_DESKTOP=NAME and, where the
# desktop has an input route, QUORBEL_TEST_INPUT (a socket speaking the line protocol of
# wayland-input.cpp). Exit code 77 (and a message) when the desktop's packages are missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop=sway
screen=""
input_client=""
peers=""
while [ $# -gt 0 ]; do
  case "$1" in
    --desktop) desktop=$2; shift ;;
    --screen) screen=$2; shift ;;
    --input-client) input_client=$2; shift ;;
    --peers) peers=$2; shift ;;
    --) shift; break ;;
    *) echo "with-wayland.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "with-wayland.sh: no command" >&2; exit 2; }
case "$desktop" in
  */* | "" | .*) echo "with-wayland.sh: no such desktop: $desktop" >&2; exit 2 ;;
esac
[ -f "$here/desktops/$desktop.sh" ] ||
  { echo "with-wayland.sh: no such desktop: $desktop" >&2; exit 2; }
# shellcheck source=/dev/null
source "$here/desktops/$desktop.sh"

mapfile -t missing < <(desktop_missing)
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: no headless $desktop desktop here (missing: ${missing[*]});" \
    "install the Wayland packages of scripts/packages.txt" >&2
  exit 77
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
cleanup() {
  local p i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

fail() {
  echo "with-wayland.sh: $1" >&2
  for log in "$tmp"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Wait up to ~10 s (longer on a busy machine: counted in tries) for a condition (a
# command), while process $2 lives.
wait_for() {
  local what=$1 pid=$2
  shift 2
  for _ in $(seq 1 400); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what exited"
    sleep 0.025
  done
  fail "$what did not start"
}

# A private session bus: nothing is activated by itself, each service is started by the
# desktop. Shared by every desktop.
start_session_bus() {
  cat >"$tmp/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
  dbus-daemon --config-file="$tmp/bus.conf" --nofork >"$tmp/bus.log" 2>&1 &
  pids+=($!)
  wait_for dbus-daemon $! test -S "$tmp/bus"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/bus
}

# The test's own folders: a runtime folder (mode 700) and a home.
own_run=$tmp/run
mkdir -m 700 "$own_run"
mkdir -m 700 "$tmp/home"
unset DISPLAY XAUTHORITY WAYLAND_SOCKET DBUS_SYSTEM_BUS_ADDRESS SWAYSOCK QUORBEL_TEST_INPUT
export XDG_RUNTIME_DIR=$own_run
export HOME=$tmp/home
export XDG_SESSION_TYPE=wayland
export QT_QPA_PLATFORM=wayland
export QUORBEL_TEST_DESKTOP=$desktop

desktop_start

set +e
"$@"
status=$?
set -e
exit "$status"
