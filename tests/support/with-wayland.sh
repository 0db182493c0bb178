#!/usr/bin/env bash
# Runs a command on a private headless Wayland desktop of its own: sway (software
# rendered, one output HEADLESS-1), a private session bus with pipewire and the desktop
# portal (xdg-desktop-portal with its wlr backend), and a client that keeps a virtual
# pointer and keyboard open. The caller's session (display, bus) is never used.
#
#   with-wayland.sh [--screen WxH] [--input-client PATH] -- command [args...]
#
# The command gets WAYLAND_DISPLAY (absolute), XDG_RUNTIME_DIR (its own), SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, QT_QPA_PLATFORM=wayland, and QUORBEL_TEST_INPUT (the
# input client's control socket) when an input client was given.
# Exit code 77 (and a message) when the desktop's packages are missing.
set -euo pipefail

screen=""
input_client=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=$2; shift ;;
    --input-client) input_client=$2; shift ;;
    --) shift; break ;;
    *) echo "with-wayland.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "with-wayland.sh: no command" >&2; exit 2; }

missing=()
for tool in sway swaymsg dbus-daemon gdbus pipewire grim wl-paste setpriv; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for file in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr \
  /usr/share/xdg-desktop-portal/portals/wlr.portal; do
  [ -e "$file" ] || missing+=("$file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: no headless Wayland desktop here (missing: ${missing[*]});" \
    "install the Wayland packages of scripts/packages.txt" >&2
  exit 77
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
cleanup() {
  local p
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

# Wait up to ~10 s for a condition (a command), while process $2 lives.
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

# sway refuses to run as root: as root it runs as nobody, with a runtime dir of its own.
sway_run=$tmp/sway-run
mkdir -m 700 "$sway_run"
as_compositor=()
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$sway_run"
  as_compositor=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
own_run=$tmp/run
mkdir -m 700 "$own_run"

cat >"$tmp/sway.conf" <<EOF
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
seat seat0 fallback true
seat seat0 hide_cursor 100
for_window [app_id=".*"] floating enable
EOF
[ -n "$screen" ] && echo "output HEADLESS-1 mode $screen" >>"$tmp/sway.conf"
chmod 644 "$tmp/sway.conf"

env -i PATH="$PATH" HOME="$tmp" XDG_RUNTIME_DIR="$sway_run" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_compositor[@]}" sway --config "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
pids+=($!)
sway_pid=$!
wait_for sway "$sway_pid" test -S "$sway_run/wayland-1"
swaysock=""
for _ in $(seq 1 400); do
  swaysock=$(ls "$sway_run"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
  [ -n "$swaysock" ] && break
  sleep 0.025
done
[ -n "$swaysock" ] || fail "sway has no IPC socket"

unset DISPLAY XAUTHORITY WAYLAND_SOCKET DBUS_SYSTEM_BUS_ADDRESS
export WAYLAND_DISPLAY=$sway_run/wayland-1
export XDG_RUNTIME_DIR=$own_run
export SWAYSOCK=$swaysock
export XDG_CURRENT_DESKTOP=sway
export XDG_SESSION_TYPE=wayland
export QT_QPA_PLATFORM=wayland
wait_for "sway's IPC" "$sway_pid" swaymsg -t get_outputs

# A private session bus: nothing is activated by itself, each service is started here.
cat >"$tmp/bus.conf" <<EOF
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
EOF
dbus-daemon --config-file="$tmp/bus.conf" --nofork >"$tmp/bus.log" 2>&1 &
pids+=($!)
wait_for dbus-daemon $! test -S "$tmp/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/bus

pipewire >"$tmp/pipewire.log" 2>&1 &
pids+=($!)
wait_for pipewire $! test -S "$own_run/pipewire-0"

# The portal offers Screenshot only when some backend declares Access; the wlr backend's
# Screenshot never asks it, so a declaration is enough.
mkdir "$tmp/portals"
cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$tmp/portals/"
cat >"$tmp/portals/access.portal" <<EOF
[portal]
DBusName=org.freedesktop.impl.portal.desktop.quorbeltest
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=sway
EOF
/usr/libexec/xdg-desktop-portal-wlr >"$tmp/portal-wlr.log" 2>&1 &
pids+=($!)
wait_for xdg-desktop-portal-wlr $! gdbus wait --session --timeout 1 \
  org.freedesktop.impl.portal.desktop.wlr
XDG_DESKTOP_PORTAL_DIR=$tmp/portals /usr/libexec/xdg-desktop-portal -r \
  >"$tmp/portal.log" 2>&1 &
pids+=($!)
wait_for xdg-desktop-portal $! gdbus wait --session --timeout 1 org.freedesktop.portal.Desktop

if [ -n "$input_client" ]; then
  export QUORBEL_TEST_INPUT=$tmp/input.sock
  "$input_client" "$QUORBEL_TEST_INPUT" >"$tmp/input.log" 2>&1 &
  pids+=($!)
  wait_for "the input client" $! test -S "$QUORBEL_TEST_INPUT"
fi

set +e
"$@"
status=$?
set -e
exit "$status"
