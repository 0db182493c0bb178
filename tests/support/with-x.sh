#!/usr/bin/env bash
# Runs a command on a private X server of its own: Xvfb on a free display number,
# optionally with openbox as window manager. The caller's DISPLAY is never used.
#
#   with-x.sh [--wm] [--no-shm] [--screen WxHxD] [--dpi N] [--monitors N[:P]] -- command [args...]
#
# --monitors N[:P] splits the one screen into N monitors side by side (RandR monitors,
# as a desktop with several displays has them), monitor P (from 0, default 0) primary.
set -euo pipefail

wm=0
screen=1280x800x24
xargs_extra=()
monitors=""
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1 ;;
    --no-shm) xargs_extra+=(-extension MIT-SHM) ;;
    --screen) screen=$2; shift ;;
    --dpi) xargs_extra+=(-dpi "$2"); shift ;;
    --monitors) monitors=$2; shift ;;
    --) shift; break ;;
    *) echo "with-x.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "with-x.sh: no command" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# -noreset: keep the server (and its root background) when the last client leaves.
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset "${xargs_extra[@]}" \
  >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 200); do
  [ -s "$tmp/displayfd" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
display=$(tr -d '\n' <"$tmp/displayfd")
[ -n "$display" ] || { echo "with-x.sh: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY XAUTHORITY
export QT_QPA_PLATFORM=xcb

if [ -n "$monitors" ]; then
  count=${monitors%%:*}
  primary=0
  [[ "$monitors" == *:* ]] && primary=${monitors#*:}
  width=${screen%%x*}
  rest=${screen#*x}
  height=${rest%%x*}
  each=$((width / count))
  for ((i = 0; i < count; i++)); do
    name="monitor$i"
    [ "$i" = "$primary" ] && name="*$name"
    # The first monitor takes over the screen's one output; the others have none.
    output=none
    [ "$i" = 0 ] && output=screen
    xrandr --setmonitor "$name" "$each/$((each / 4))x$height/$((height / 4))+$((i * each))+0" \
      "$output" >/dev/null
  done
fi

if [ "$wm" = 1 ]; then
  # A config of our own so the user's openbox settings never leak into tests.
  mkdir -p "$tmp/home"
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" openbox --sm-disable >"$tmp/wm.log" 2>&1 &
  wm_pid=$!
  # Ready once it frames a window. It publishes _NET_SUPPORTING_WM_CHECK at the very
  # start of its start-up, before it manages anything; on a busy machine a test's first
  # window could then go unmanaged. So a probe window is shown until it has a frame.
  xlogo -geometry 8x8+0+0 -name with-x-probe >/dev/null 2>&1 &
  probe_pid=$!
  for _ in $(seq 1 400); do
    probe=$(xdotool search --onlyvisible --classname with-x-probe 2>/dev/null | head -n 1 || true)
    if [ -n "$probe" ] && xprop -id "$probe" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; then
      break
    fi
    sleep 0.05
  done
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
fi

"$@"
