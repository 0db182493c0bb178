# sway (software rendered, one output HEADLESS-1) with pipewire, the desktop portal and
# its wlr backend, and the input client's virtual pointer and keyboard. Sourced by
# with-wayland.sh. The command also gets SWAYSOCK (sway's IPC socket).

desktop_missing() {
  local tool file
  for tool in sway swaymsg dbus-daemon gdbus pipewire grim wl-paste setpriv; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
  for file in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr \
    /usr/share/xdg-desktop-portal/portals/wlr.portal; do
    [ -e "$file" ] || echo "$file"
  done
}

desktop_start() {
  # sway refuses to run as root: as root it runs as nobody, with a runtime dir of its own.
  local sway_run=$tmp/sway-run
  mkdir -m 700 "$sway_run"
  local as_compositor=()
  if [ "$(id -u)" = 0 ]; then
    chown 65534:65534 "$sway_run"
    as_compositor=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi

  cat >"$tmp/sway.conf" <<CONF
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
seat seat0 fallback true
seat seat0 hide_cursor 100
for_window [app_id=".*"] floating enable
CONF
  [ -n "$screen" ] && echo "output HEADLESS-1 mode $screen" >>"$tmp/sway.conf"
  chmod 644 "$tmp/sway.conf"

  env -i PATH="$PATH" HOME="$tmp" XDG_RUNTIME_DIR="$sway_run" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_compositor[@]}" sway --config "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
  pids+=($!)
  local sway_pid=$!
  wait_for sway "$sway_pid" test -S "$sway_run/wayland-1"
  local swaysock=""
  for _ in $(seq 1 400); do
    swaysock=$(ls "$sway_run"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
    [ -n "$swaysock" ] && break
    sleep 0.025
  done
  [ -n "$swaysock" ] || fail "sway has no IPC socket"

  export WAYLAND_DISPLAY=$sway_run/wayland-1
  export SWAYSOCK=$swaysock
  export XDG_CURRENT_DESKTOP=sway
  wait_for "sway's IPC" "$sway_pid" swaymsg -t get_outputs

  start_session_bus

  pipewire >"$tmp/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for pipewire $! test -S "$XDG_RUNTIME_DIR/pipewire-0"

  # The portal offers Screenshot only when some backend declares Access; the wlr backend's
  # Screenshot never asks it, so a declaration is enough.
  mkdir "$tmp/portals"
  cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$tmp/portals/"
  cat >"$tmp/portals/access.portal" <<PORTAL
[portal]
DBusName=org.freedesktop.impl.portal.desktop.quorbeltest
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=sway
PORTAL
  /usr/libexec/xdg-desktop-portal-wlr >"$tmp/portal-wlr.log" 2>&1 &
  pids+=($!)
  wait_for xdg-desktop-portal-wlr $! gdbus wait --session --timeout 1 \
    org.freedesktop.impl.portal.desktop.wlr
  XDG_DESKTOP_PORTAL_DIR=$tmp/portals /usr/libexec/xdg-desktop-portal -r \
    >"$tmp/portal.log" 2>&1 &
  pids+=($!)
  wait_for xdg-desktop-portal $! gdbus wait --session --timeout 1 org.freedesktop.portal.Desktop

  # The virtual pointer and keyboard: the client given, else the built one among the peers.
  local input=$input_client
  [ -z "$input" ] && [ -n "$peers" ] && [ -x "$peers/wayland_input" ] && input=$peers/wayland_input
  if [ -n "$input" ]; then
    export QUORBEL_TEST_INPUT=$tmp/input.sock
    "$input" "$QUORBEL_TEST_INPUT" >"$tmp/input.log" 2>&1 &
    pids+=($!)
    wait_for "the input client" $! test -S "$QUORBEL_TEST_INPUT"
  fi
}
