#!/usr/bin/env bash
# The installed files and the Debian package: the desktop entry and the AppStream
# metainfo pass their validators; `cpack -G DEB` builds the package; its contents, taken
# out into a temporary root, give a binary that starts and captures on the private X
# server this runs on (tests/support/with-x.sh).
#
#   test_package.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: test_package.sh BUILD_DIR}
for tool in desktop-file-validate appstreamcli cpack dpkg-deb dpkg-shlibdeps djpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/test installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== installing into a staging root"
DESTDIR=$tmp/staged cmake --install "$build" --prefix /usr >/dev/null
staged=$tmp/staged/usr
desktop-file-validate "$staged/share/applications/quorbel.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$staged"/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
grep -q '^Exec=quorbel --capture selection$' "$staged/share/applications/quorbel.desktop" ||
  fail "no desktop action for a selection"

echo "== building the Debian package"
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libjpeg62-turbo libxcb1; do
  [[ $depends == *"$lib"* ]] || fail "the package does not depend on $lib"
done

echo "== its contents"
dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/quorbel usr/share/applications/quorbel.desktop \
  usr/share/icons/hicolor/scalable/apps/quorbel.svg usr/share/icons/hicolor/48x48/apps/quorbel.png \
  usr/share/man/man1/quorbel.1 usr/share/metainfo/org.quorbel.Quorbel.metainfo.xml; do
  [ -s "$tmp/root/$f" ] || fail "$f is not in the package"
done
[ "$(file -b --mime-type "$tmp/root/usr/share/icons/hicolor/48x48/apps/quorbel.png")" = image/png ] ||
  fail "the 48x48 icon is no PNG"
man -l "$tmp/root/usr/share/man/man1/quorbel.1" >/dev/null 2>&1 ||
  [ "$(command -v man)" = "" ] || fail "the manual page does not format"

echo "== the packaged binary captures"
mkdir -p "$tmp/home/Desktop" "$tmp/out" "$tmp/run"
chmod 700 "$tmp/run"
out=$(HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run \
  "$tmp/root/usr/bin/quorbel" --capture screen --folder "$tmp/out/" --delay 0) ||
  fail "quorbel --capture screen ended with status $?"
[ "$out" = "$tmp/out/capture1.jpg" ] || fail "it printed '$out'"
djpeg -pnm "$out" >/dev/null || fail "$out is no JPEG"
"$tmp/root/usr/bin/quorbel" --version | grep -q '^Quorbel ' || fail "--version"
echo "ok"
