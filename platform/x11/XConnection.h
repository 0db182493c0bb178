#pragma once
// Internal to platform/x11: the toolkit's own X connection and ownership of xcb replies.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/XConnection.h is internal to the X11 back end"
#endif
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Every xcb reply and error is malloc'ed by libxcb and owned by whoever receives it.
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

// The connection Qt itself uses; null when the program does not run on X11.
xcb_connection_t* connectionOrNull();

// The connection Qt itself uses; throws platform::Exception when the program does not
// run on X11 (Qt's offscreen or Wayland platforms).
xcb_connection_t* connection();

// The X screen Qt runs on: its root window, root visual and depth; and its number.
const xcb_screen_t& screen();
int screenNumber();

// Whether a compositing manager draws that screen (it owns the _NET_WM_CM_Sn selection):
// windows then show from pixels of their own. True where the server does not answer.
// A round trip, two the first time.
bool compositingManagerRuns(xcb_connection_t* c);

// An atom's number, asked of the server (a round trip). XCB_NONE when the server does not
// answer, or, with `onlyIfExists`, while nobody has made the atom yet. An atom lives as
// long as the server, on every connection to it: callers keep what they get.
xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists = false);

} // namespace platform::x11
