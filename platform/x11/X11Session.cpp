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
    // No atom means nobody ever claimed the selection.
    const xcb_atom_t manager = internAtom(c, "CLIPBOARD_MANAGER", /*onlyIfExists=*/true);
    if (manager == XCB_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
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
