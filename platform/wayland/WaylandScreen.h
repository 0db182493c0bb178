#pragma once
// The Wayland back end of platform::Screen, and the screen of an X11 program that runs
// under Xwayland.
#include "platform/screen/Screen.h"

#include <memory>

namespace platform::wayland {

// How the pixels are read: the compositor's screen copy (zwlr_screencopy_manager_v1) in
// shared memory, KWin's own screenshot interface, or the desktop portal's Screenshot.
// Automatic takes the first of them that the desktop offers; KWin's falls back to the
// portal where KWin refuses the program.
enum class GrabPath { Automatic, Screencopy, KWin, Portal };

// The path QUORBEL_WAYLAND_GRAB names (screencopy, kwin or portal); Automatic when unset.
GrabPath grabPathFromEnvironment();

// Throws platform::Exception when the session offers no way to read the screen (or not
// the path asked for).
std::unique_ptr<Screen> makeScreen(GrabPath path = grabPathFromEnvironment());

// An X11 program under Xwayland sees only X11 windows in its own grabs. Its pixels then
// come through the desktop portal and everything else from `x11`; throws a clear error
// when there is no portal to ask.
std::unique_ptr<Screen> makeXwaylandScreen(std::unique_ptr<Screen> x11);

} // namespace platform::wayland
