#include "platform/x11/X11Session.h"

#include "platform/x11/XConnection.h"

namespace platform::x11 {

bool displayReachable(const QByteArray& displayName) {
    // Asking for the screen number makes a screen the server lacks (":0.3") an error, as
    // it is for the toolkit.
    int screen = 0;
    xcb_connection_t* c =
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen);
    const bool reachable = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return reachable;
}

bool clipboardManagerRuns() {
    xcb_connection_t* c = connectionOrNull();
    if (!c)
        return false;
    static constexpr char name[] = "CLIPBOARD_MANAGER";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr));
    // Only_if_exists: no atom means nobody ever claimed the selection.
    if (!atom || atom->atom == XCB_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

bool serverIsXwayland() {
    xcb_connection_t* c = connectionOrNull();
    if (!c)
        return false;
    static constexpr char name[] = "XWAYLAND";
    Reply<xcb_query_extension_reply_t> reply(
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr));
    return reply && reply->present;
}

} // namespace platform::x11
