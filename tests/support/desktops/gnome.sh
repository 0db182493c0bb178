# GNOME Shell (headless, one virtual monitor, no Xwayland) with a private system bus,
# the permission store granting screenshots, the desktop portal with its GNOME and GTK
# backends, and a remote-desktop session as the seat's pointer and keyboard
# (the quorbel_gnome_input peer). Sourced by with-wayland.sh.
#
# The shell runs the project's test extension (desktops/gnome-extension): tests ask it
# for the windows, to place or activate one, and for the shell's own picture of the
# screen, over the session bus as org.quorbel.TestShell (tests/support/GnomeDesktop.h).

gnome_portals=(gnome.portal gtk.portal gnome-shell.portal)
gnome_extension=quorbel-test@quorbel.invalid

desktop_missing() {
  local tool file
  for tool in gnome-shell dbus-daemon gdbus; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
  for file in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
    /usr/libexec/xdg-desktop-portal-gtk /usr/libexec/xdg-permission-store; do
    [ -x "$file" ] || echo "$file"
  done
  for file in "${gnome_portals[@]}"; do
    [ -e "/usr/share/xdg-desktop-portal/portals/$file" ] ||
      echo "/usr/share/xdg-desktop-portal/portals/$file"
  done
  [ -n "$peers" ] && [ -x "$peers/quorbel_gnome_input" ] ||
    echo "quorbel_gnome_input (the built test peer)"
}

# Like wait_for, with room for a shell that starts slowly on a busy machine (about 3 s on
# a quiet one).
gnome_wait_for() {
  local what=$1 pid=$2
  shift 2
  for _ in $(seq 1 1200); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what exited"
    sleep 0.05
  done
  fail "$what did not start"
}

gnome_bus() { # gnome_bus TYPE NAME: a private bus of that type at $tmp/NAME
  cat >"$tmp/$2.conf" <<BUS
<busconfig>
  <type>$1</type>
  <listen>unix:path=$tmp/$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
  dbus-daemon --config-file="$tmp/$2.conf" --nofork >"$tmp/$2.log" 2>&1 &
  pids+=($!)
  wait_for "the $1 bus" $! test -S "$tmp/$2"
}

gnome_overview_is() {
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive |
    grep -q "<$1>"
}

desktop_start() {
  # mutter asks logind and others on the system bus: a private one, where nobody answers.
  gnome_bus system system-bus
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/system-bus
  start_session_bus

  # The shell's own home and runtime folder; the command keeps its own.
  local shell_home=$tmp/gnome-home shell_run=$tmp/gnome-run
  mkdir -m 700 "$shell_home" "$shell_run"
  # Settings from a file, not from dconf (no dconf service here): no animations, so that
  # what the shell shows settles at once, and no screen blanking or lock.
  mkdir -p "$shell_home/.config/glib-2.0/settings"
  cat >"$shell_home/.config/glib-2.0/settings/keyfile" <<SETTINGS
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/session]
idle-delay=uint32 0
[org/gnome/desktop/screensaver]
lock-enabled=false
[org/gnome/desktop/notifications]
show-banners=false
[org/gnome/shell]
enabled-extensions=['$gnome_extension']
welcome-dialog-last-shown-version='999'
SETTINGS
  local extensions=$shell_home/.local/share/gnome-shell/extensions
  mkdir -p "$extensions"
  cp -r "$here/desktops/gnome-extension" "$extensions/$gnome_extension"

  export XDG_CURRENT_DESKTOP=GNOME
  local size=${screen:-1920x1080}
  env HOME="$shell_home" XDG_RUNTIME_DIR="$shell_run" XDG_CONFIG_HOME="$shell_home/.config" \
    GSETTINGS_BACKEND=keyfile \
    gnome-shell --headless --wayland --no-x11 --virtual-monitor "$size" \
    --wayland-display wayland-0 >"$tmp/gnome-shell.log" 2>&1 &
  pids+=($!)
  local shell_pid=$!
  gnome_wait_for gnome-shell "$shell_pid" test -S "$shell_run/wayland-0"
  gnome_wait_for "gnome-shell's remote desktop" "$shell_pid" \
    gdbus wait --session --timeout 1 org.gnome.Mutter.RemoteDesktop
  gnome_wait_for "gnome-shell's screenshot service" "$shell_pid" \
    gdbus wait --session --timeout 1 org.gnome.Shell.Screenshot
  gnome_wait_for "the shell's test extension" "$shell_pid" \
    gdbus wait --session --timeout 1 org.quorbel.TestShell
  export WAYLAND_DISPLAY=$shell_run/wayland-0

  # Screenshots granted before the first one, or GNOME asks the user and the request
  # waits for a click.
  HOME="$shell_home" /usr/libexec/xdg-permission-store >"$tmp/permission-store.log" 2>&1 &
  pids+=($!)
  gnome_wait_for xdg-permission-store $! gdbus wait --session --timeout 1 \
    org.freedesktop.impl.portal.PermissionStore
  gdbus call --session -d org.freedesktop.impl.portal.PermissionStore \
    -o /org/freedesktop/impl/portal/PermissionStore \
    -m org.freedesktop.impl.portal.PermissionStore.SetPermission \
    screenshot true screenshot "" "['yes']" >/dev/null ||
    fail "cannot grant screenshots in the permission store"

  mkdir "$tmp/portals"
  local file
  for file in "${gnome_portals[@]}"; do
    cp "/usr/share/xdg-desktop-portal/portals/$file" "$tmp/portals/"
  done
  local backend
  for backend in gnome gtk; do
    env HOME="$shell_home" XDG_CONFIG_HOME="$shell_home/.config" GSETTINGS_BACKEND=keyfile \
      /usr/libexec/xdg-desktop-portal-$backend >"$tmp/portal-$backend.log" 2>&1 &
    pids+=($!)
    gnome_wait_for "xdg-desktop-portal-$backend" $! gdbus wait --session --timeout 1 \
      org.freedesktop.impl.portal.desktop.$backend
  done
  HOME="$shell_home" XDG_DESKTOP_PORTAL_DIR=$tmp/portals /usr/libexec/xdg-desktop-portal -r \
    >"$tmp/portal.log" 2>&1 &
  pids+=($!)
  gnome_wait_for xdg-desktop-portal $! gdbus wait --session --timeout 1 \
    org.freedesktop.portal.Desktop

  # GNOME's own peer: a client given for sway (its virtual pointer) has no route here.
  export QUORBEL_TEST_INPUT=$tmp/input.sock
  "$peers/quorbel_gnome_input" "$QUORBEL_TEST_INPUT" >"$tmp/input.log" 2>&1 &
  pids+=($!)
  gnome_wait_for "the input peer" $! test -S "$QUORBEL_TEST_INPUT"

  # Mutter draws no frames for Wayland programs, so Qt would draw its own title bar
  # inside the window; without it a program's window starts at its content, as on the
  # other test desktops, and the tests' clicks land where they mean.
  export QT_WAYLAND_DISABLE_WINDOWDECORATION=1

  # The shell starts in the Activities overview: leave it for the bare desktop.
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" \
    >/dev/null || fail "cannot leave the Activities overview"
  gnome_wait_for "the bare desktop" "$shell_pid" gnome_overview_is false
}
