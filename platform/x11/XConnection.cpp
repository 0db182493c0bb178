// The toolkit's own X connection and the X screen it runs on.
#include "platform/x11/XConnection.h"

#include "platform/core/Exceptions.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <string>

namespace platform::x11 {

xcb_connection_t* connectionOrNull() {
    // Null before the application object exists, and on Qt platforms other than X11.
    auto* native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_connection_t* connection() {
    xcb_connection_t* c = connectionOrNull();
    if (!c)
        throw Exception(QStringLiteral("The program does not run on an X11 display"));
    return c;
}

int screenNumber() {
    // Qt opens its connection on the display (and screen) that DISPLAY names.
    int number = 0;
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &number))
        number = 0;
    std::free(host);
    return number;
}

const xcb_screen_t& screen() {
    xcb_connection_t* c = connection();
    const int number = screenNumber();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem > 1; ++i)
        xcb_screen_next(&it);
    return *it.data;
}

bool compositingManagerRuns(xcb_connection_t* c) {
    static xcb_connection_t* asked = nullptr;
    static xcb_atom_t selection = XCB_NONE;
    if (asked != c || selection == XCB_NONE) {
        asked = c;
        selection = internAtom(c, "_NET_WM_CM_S" + std::to_string(screenNumber()));
    }
    if (selection == XCB_NONE)
        return true;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return !owner || owner->owner != XCB_NONE;
}

// The name goes out with its length, so it needs no terminating zero.
xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, uint16_t(name.size()), name.data()), nullptr));
    return atom ? atom->atom : XCB_NONE;
}

} // namespace platform::x11
