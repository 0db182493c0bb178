#pragma once
// Facts about the X session that are asked outside the screen back end: whether a display
// can be reached at all (before the toolkit tries and aborts), whether a clipboard
// manager is there to take the clipboard over when the program ends, and whether the
// server is Xwayland.
#include <QByteArray>

namespace platform::x11 {

// Whether an X connection to `displayName` (empty: DISPLAY) can be opened. Opens and
// closes a connection of its own: callable before the toolkit starts.
bool displayReachable(const QByteArray& displayName);

// Whether some client owns the CLIPBOARD_MANAGER selection on the toolkit's connection
// (false when the program does not run on X11).
bool clipboardManagerRuns();

// Whether the toolkit's X server is Xwayland (false when the program does not run on X11).
bool serverIsXwayland();

} // namespace platform::x11
