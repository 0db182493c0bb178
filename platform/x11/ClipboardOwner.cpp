#include "platform/x11/ClipboardOwner.h"

#include "platform/x11/ClipboardWatch.h"
#include "platform/x11/XConnection.h"

#include <xcb/xfixes.h>

#include <cstdint>

namespace platform::x11 {

namespace {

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
    ClipboardEvents events;
    unsigned int answeredAt = 0;
    bool owned = false;
};

ClipboardOwnerWatch::ClipboardOwnerWatch(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
ClipboardOwnerWatch::~ClipboardOwnerWatch() = default;

std::unique_ptr<ClipboardOwnerWatch> ClipboardOwnerWatch::start() {
    if (!connectionOrNull())
        return nullptr;
    // A new owner, and an owner that goes with its window or its connection.
    std::optional<ClipboardEvents> events = ClipboardEvents::open(
        screen().root, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    if (!events)
        return nullptr;
    return std::unique_ptr<ClipboardOwnerWatch>(
        new ClipboardOwnerWatch(std::make_unique<Impl>(Impl{std::move(*events)})));
}

bool ClipboardOwnerWatch::ownedNow() {
    xcb_connection_t* c = d->events.connection.get();
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, d->events.clipboard);
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, cookie, nullptr));
    // An event carries the number of the last request the server had handled when it
    // sent the event: those before this one are older than the answer.
    d->answeredAt = cookie.sequence;
    d->owned = owner && madeByToolkit(owner->owner);
    return d->owned;
}

int ClipboardOwnerWatch::descriptor() const {
    return xcb_get_file_descriptor(d->events.connection.get());
}

bool ClipboardOwnerWatch::stillOwned() {
    xcb_connection_t* c = d->events.connection.get();
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        const Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != d->events.notifyType)
            continue;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(raw);
        if (notify->selection == d->events.clipboard && event->full_sequence >= d->answeredAt)
            d->owned = madeByToolkit(notify->owner);
    }
    return d->owned && !xcb_connection_has_error(c);
}

} // namespace platform::x11
