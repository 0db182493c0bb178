// The clipboard watch: XFixes selection events on a connection of its own.
#include "platform/x11/ClipboardWatch.h"

namespace platform::x11 {

xcb_atom_t clipboardAtom(xcb_connection_t* c) {
    static xcb_atom_t known = XCB_NONE;
    if (known == XCB_NONE) {
        static constexpr char name[] = "CLIPBOARD";
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
        if (atom)
            known = atom->atom;
    }
    return known;
}

std::unique_ptr<ClipboardWatch> ClipboardWatch::open(xcb_window_t expectedRoot) {
    // Qt opens its connection on the display that DISPLAY names; so does this one.
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    std::unique_ptr<ClipboardWatch> watch(new ClipboardWatch(c));
    if (xcb_connection_has_error(c))
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 1; ++i)
        xcb_screen_next(&it);
    if (!it.data || it.data->root != expectedRoot)
        return nullptr;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return nullptr;
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    const xcb_atom_t clipboard = clipboardAtom(c);
    if (!version || clipboard == XCB_NONE)
        return nullptr;
    watch->m_notifyType = uint8_t(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    watch->m_clipboard = clipboard;
    Error error(xcb_request_check(
        c, xcb_xfixes_select_selection_input_checked(
               c, it.data->root, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER)));
    if (error)
        return nullptr;
    return watch;
}

ClipboardWatch::~ClipboardWatch() {
    xcb_disconnect(m_connection);
}

void ClipboardWatch::forgetEarlierChanges() {
    changedTo([](xcb_window_t) { return false; });
}

} // namespace platform::x11
