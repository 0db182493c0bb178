#include "platform/x11/ClipboardOwner.h"

#include "platform/x11/XConnection.h"

#include <xcb/xfixes.h>

#include <cstdint>

namespace platform::x11 {

namespace {

xcb_atom_t clipboardAtom(xcb_connection_t* c) {
    static constexpr char name[] = "CLIPBOARD";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
    return atom ? atom->atom : XCB_NONE;
}

// Every resource a connection creates carries that connection's resource-id base.
bool madeByToolkit(xcb_window_t window) {
    xcb_connection_t* toolkit = connectionOrNull();
    if (!toolkit || window == XCB_NONE)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(toolkit);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// The clipboard's owner now, asked on `c`; XCB_NONE for none, or when the answer is lost.
xcb_window_t ownerOf(xcb_connection_t* c, xcb_atom_t clipboard) {
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    return owner ? owner->owner : XCB_NONE;
}

} // namespace

bool clipboardOwnedByThisProgram() {
    xcb_connection_t* c = connectionOrNull();
    if (!c)
        return false;
    const xcb_atom_t clipboard = clipboardAtom(c);
    return clipboard != XCB_NONE && madeByToolkit(ownerOf(c, clipboard));
}

struct ClipboardOwnerWatch::Impl {
    ~Impl() {
        if (connection)
            xcb_disconnect(connection);
    }
    xcb_connection_t* connection = nullptr;
    xcb_atom_t clipboard = XCB_NONE;
    uint8_t notifyType = 0;
    unsigned int answeredAt = 0;
    bool owned = false;
};

ClipboardOwnerWatch::ClipboardOwnerWatch(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
ClipboardOwnerWatch::~ClipboardOwnerWatch() = default;

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::start() {
    if (!connectionOrNull())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    // The toolkit opened its connection on the display (and screen) DISPLAY names.
    int screenNumber = 0;
    impl->connection = xcb_connect(nullptr, &screenNumber);
    xcb_connection_t* c = impl->connection;
    if (xcb_connection_has_error(c))
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 1; ++i)
        xcb_screen_next(&it);
    if (!it.data || it.data->root != screen().root)
        return nullptr;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return nullptr;
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    impl->clipboard = clipboardAtom(c);
    if (!version || impl->clipboard == XCB_NONE)
        return nullptr;
    impl->notifyType = uint8_t(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    // A new owner, and an owner that goes with its window or its connection.
    const uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    // Checked: a round trip, so the server reports every change from here on.
    Error error(xcb_request_check(
        c, xcb_xfixes_select_selection_input_checked(c, it.data->root, impl->clipboard, mask)));
    if (error)
        return nullptr;
    return std::unique_ptr<ClipboardOwnerWatch>(new ClipboardOwnerWatch(std::move(impl)));
}

bool ClipboardOwnerWatch::ownedNow() {
    const xcb_get_selection_owner_cookie_t cookie =
        xcb_get_selection_owner(d->connection, d->clipboard);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(d->connection, cookie, nullptr));
    // An event carries the number of the last request the server had handled when it
    // sent the event: those before this one are older than the answer.
    d->answeredAt = cookie.sequence;
    d->owned = owner && madeByToolkit(owner->owner);
    return d->owned;
}

int ClipboardOwnerWatch::descriptor() const {
    return xcb_get_file_descriptor(d->connection);
}

bool ClipboardOwnerWatch::stillOwned() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(d->connection)) {
        const Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != d->notifyType)
            continue;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(raw);
        if (notify->selection == d->clipboard && event->full_sequence >= d->answeredAt)
            d->owned = madeByToolkit(notify->owner);
    }
    return d->owned && !xcb_connection_has_error(d->connection);
}

} // namespace platform::x11
