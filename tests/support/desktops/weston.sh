# weston (headless, one output), a desktop that lets no program read the screen: it has
# no screen copy for clients and no desktop portal backend. A private session bus with
# the portal itself, which then offers no Screenshot. No input route. Sourced by
# with-wayland.sh.

desktop_missing() {
  local tool
  for tool in weston dbus-daemon gdbus; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
  [ -e /usr/libexec/xdg-desktop-portal ] || echo /usr/libexec/xdg-desktop-portal
}

desktop_start() {
  local width=1920 height=1080
  if [ -n "$screen" ]; then
    width=${screen%x*}
    height=${screen#*x}
  fi
  export XDG_CURRENT_DESKTOP=weston
  start_session_bus

  local weston_run=$tmp/weston-run
  mkdir -m 700 "$weston_run"
  cat >"$tmp/weston.ini" <<INI
[core]
idle-time=0
[shell]
panel-position=none
locking=false
INI
  env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$weston_run" weston --config="$tmp/weston.ini" \
    --backend=headless-backend.so --width="$width" --height="$height" \
    --socket=wayland-test >"$tmp/weston.log" 2>&1 &
  pids+=($!)
  local weston_pid=$!
  export WAYLAND_DISPLAY=$weston_run/wayland-test
  wait_for weston "$weston_pid" test -S "$WAYLAND_DISPLAY"

  # The portal itself, with no backend for this desktop: what a program finds on a session
  # whose desktop offers no Screenshot.
  mkdir "$tmp/portals"
  XDG_DESKTOP_PORTAL_DIR=$tmp/portals /usr/libexec/xdg-desktop-portal -r \
    >"$tmp/portal.log" 2>&1 &
  pids+=($!)
  wait_for xdg-desktop-portal $! gdbus wait --session --timeout 1 org.freedesktop.portal.Desktop
}
