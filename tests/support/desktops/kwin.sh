# KDE Plasma's compositor: KWin headless (software rendered, one virtual output), on a
# private session bus with KDE's desktop portal, and KWin's fake input as the seat's
# pointer and keyboard (quorbel_kwin_input among the peers). Sourced by with-wayland.sh.
# There is no wallpaper without Plasma's shell: the screen is black until a window shows.

kwin_portal_backend=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde

desktop_missing() {
  local tool file
  for tool in kwin_wayland dbus-daemon gdbus wl-paste; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
  # Without Plasma's QML modules KDE's portal crashes on every Screenshot call; without
  # Qt 5's Wayland platform it does not start.
  for file in /usr/libexec/xdg-desktop-portal "$kwin_portal_backend" \
    /usr/share/xdg-desktop-portal/portals/kde.portal \
    /usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so \
    /usr/lib/x86_64-linux-gnu/qt5/qml/org/kde/kirigami.2 \
    /usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Controls.2 \
    /usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Layouts \
    /usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Window.2 \
    /usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick/Templates.2 \
    /usr/lib/x86_64-linux-gnu/qt5/qml/QtQuick.2; do
    [ -e "$file" ] || echo "$file"
  done
  [ -n "$peers" ] && [ -x "$peers/quorbel_kwin_input" ] ||
    echo "quorbel_kwin_input (give the built test peers with --peers)"
}

desktop_start() {
  local width=1920 height=1080
  if [ -n "$screen" ]; then
    width=${screen%x*}
    height=${screen#*x}
  fi
  export XDG_CURRENT_DESKTOP=KDE
  start_session_bus

  # KWin's binary carries a file capability that a sandbox may not let run; a plain copy
  # of it runs anywhere.
  cp "$(command -v kwin_wayland)" "$tmp/kwin_wayland"
  local kwin_run=$tmp/kwin-run
  mkdir -m 700 "$kwin_run"
  # Fake input from any client: the test's input peer is no privileged program. So is
  # every program for ScreenShot2, unless the caller sets KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=0
  # (then only those an installed desktop entry lists, as on a real desktop).
  env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$kwin_run" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
    KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="${KWIN_SCREENSHOT_NO_PERMISSION_CHECKS-1}" \
    "$tmp/kwin_wayland" --virtual --width "$width" --height "$height" --socket wayland-test \
    --no-lockscreen --no-global-shortcuts --no-kactivities >"$tmp/kwin.log" 2>&1 &
  pids+=($!)
  local kwin_pid=$!
  export WAYLAND_DISPLAY=$kwin_run/wayland-test
  wait_for kwin "$kwin_pid" gdbus wait --session --timeout 1 org.kde.KWin.ScreenShot2

  # KDE's portal writes its pictures into the home's Pictures folder.
  mkdir -p "$HOME/Pictures"
  "$kwin_portal_backend" >"$tmp/portal-kde.log" 2>&1 &
  pids+=($!)
  wait_for xdg-desktop-portal-kde $! gdbus wait --session --timeout 1 \
    org.freedesktop.impl.portal.desktop.kde
  mkdir "$tmp/portals"
  cp /usr/share/xdg-desktop-portal/portals/kde.portal "$tmp/portals/"
  XDG_DESKTOP_PORTAL_DIR=$tmp/portals /usr/libexec/xdg-desktop-portal -r \
    >"$tmp/portal.log" 2>&1 &
  pids+=($!)
  wait_for xdg-desktop-portal $! gdbus wait --session --timeout 1 org.freedesktop.portal.Desktop

  export QUORBEL_TEST_INPUT=$tmp/input.sock
  "$peers/quorbel_kwin_input" "$QUORBEL_TEST_INPUT" >"$tmp/input.log" 2>&1 &
  pids+=($!)
  wait_for "the input peer" $! test -S "$QUORBEL_TEST_INPUT"
}
