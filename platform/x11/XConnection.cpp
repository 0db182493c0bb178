// The toolkit's own X connection and the X screen it runs on.
#include "platform/x11/XConnection.h"

#include "platform/core/Exceptions.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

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

// The reference points into the setup data owned by the connection: valid while that stays open,
// and not to be freed.
const xcb_screen_t& screen() {
    xcb_connection_t* c = connection();
    // Qt opens its connection on the display (and screen) that DISPLAY names.
    int screenNumber = 0;
    char* host = nullptr;
    int display = 0;
    // A null name makes xcb read DISPLAY: ":0.1" gives screen 1.
    if (!xcb_parse_display(nullptr, &host, &display, &screenNumber))
        screenNumber = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen if the number is too high: with two screens, 5 yields the second.
    for (int i = 0; i < screenNumber && it.rem > 1; ++i)
        xcb_screen_next(&it);
    return *it.data;
}

// The name goes out with its length, so it needs no terminating zero.
xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, uint16_t(name.size()), name.data()), nullptr));
    return atom ? atom->atom : XCB_NONE;
}

} // namespace platform::x11
