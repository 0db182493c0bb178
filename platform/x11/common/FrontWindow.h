#pragma once
// The window in front and its top-level frame, by the rules both capture paths share:
// the window program's Active Window and the one-shot's must find the same rectangle.
#include <xcb/xcb.h>

#include <optional>

namespace platform::x11common {

// The window in front, and whether the window manager named it (or it has the input
// focus only).
struct FrontWindow {
    xcb_window_t window = XCB_NONE;
    bool named = false;
};

// _NET_ACTIVE_WINDOW where a window manager publishes it (`netActiveWindow`, XCB_NONE
// while no window manager made the atom), else the input focus. Both asked in one round
// trip.
FrontWindow frontWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t netActiveWindow);

// The outer rectangle of a window's top-level frame, border included, in root coordinates.
struct FrameArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The top-level frame around `front`'s window; none when the window is not on the screen,
// closed meanwhile, or is what the input focus merely lies in while the window manager
// parks it (an override-redirect window).
std::optional<FrameArea> topLevelFrame(xcb_connection_t* c, const FrontWindow& front);

} // namespace platform::x11common
