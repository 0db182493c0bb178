#pragma once
// Internal to platform/x11: whether the program's own set of the clipboard was accepted.
// Asking the server who owns the clipboard right after the program set it is a race: a
// clipboard manager takes CLIPBOARD over as soon as its owner changes, and may already
// have done so. What tells is the server's notification (XFixes) that one of the
// program's windows became the owner.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/ClipboardWatch.h is internal to the X11 back end"
#endif
#include "platform/x11/XConnection.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::x11 {

// An atom's number, asked for once: atoms live as long as the server.
xcb_atom_t clipboardAtom(xcb_connection_t* c);

// Whether `window` belongs to another running process of this very program (the same
// executable file), by the process id the server knows its client by (X-Resource). False
// where the server cannot tell: no X-Resource, or a client on another machine.
bool ownedByAnotherInstance(xcb_connection_t* c, xcb_window_t window);

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using OwnConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

// A connection of its own to the toolkit's display (the toolkit reads its connection's
// events on another thread) on which the server reports the changes of the CLIPBOARD
// owner that `mask` (XFixes selection event mask) names, from the moment this returns.
struct ClipboardEvents {
    OwnConnection connection;
    uint8_t notifyType = 0;
    xcb_atom_t clipboard = XCB_NONE;

    // Null where the display cannot be reached again, its root is not `expectedRoot`, or
    // the server has no XFixes.
    static std::optional<ClipboardEvents> open(xcb_window_t expectedRoot, uint32_t mask);
};

// Sees every change of the CLIPBOARD owner (XFixes selection events), on a connection of
// its own.
class ClipboardWatch {
public:
    // Null where the server has no XFixes or the display cannot be reached again.
    static std::unique_ptr<ClipboardWatch> open(xcb_window_t expectedRoot);

    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // Right before a set: forgets every change seen so far.
    void forgetEarlierChanges();

    // Whether, since forgetEarlierChanges, the owner became a window that `ours` names;
    // empty when this connection has failed. The program's set has been answered on its
    // own connection before this is asked (Qt confirms every set with a round trip), so
    // its notification was sent before the reply to this round trip: no race.
    template <class Predicate> std::optional<bool> changedTo(Predicate ours) {
        xcb_connection_t* c = m_events.connection.get();
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!sync)
            return std::nullopt;
        bool seen = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(c)) {
            const Reply<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7f) != m_events.notifyType)
                continue;
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(raw);
            if (notify->selection == m_events.clipboard && notify->owner != XCB_NONE &&
                ours(notify->owner))
                seen = true;
        }
        return seen;
    }

private:
    explicit ClipboardWatch(ClipboardEvents events) : m_events(std::move(events)) {}

    ClipboardEvents m_events;
};

} // namespace platform::x11
