// A clipboard manager as desktops run one, at its most eager: whenever another program
// becomes the owner of CLIPBOARD, it takes CLIPBOARD over at once (XFixes tells it of
// every change). It serves nothing. Prints "ready" once it watches, then "took" for
// every takeover. Runs until killed.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "clipboard manager: no display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;

    // Owned by the connection's cache, so it is not freed, and the event loop can go on using it.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        std::fprintf(stderr, "clipboard manager: no XFixes\n");
        return 1;
    }
    // XFixes expects the client to state its version before other requests; the answer itself is
    // not used.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

    static constexpr char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return 1;
    const xcb_atom_t clipboard = atom->atom;
    std::free(atom);

    // Never mapped; it serves as the owner's identity, by which the loop tells its own takeovers
    // from others'.
    const xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, root, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // Waits for a reply so that the watch is in force before "ready" is printed; an owner change
    // after that line is not missed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    // Output to a pipe is buffered, and a reader waiting for the line would not see it.
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // The top bit only marks events sent by another client.
        const uint8_t type = event->response_type & 0x7f;
        // The server assigns extension event numbers at run time, so the type is an offset from
        // first_event.
        if (type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            // Its own takeover is announced as well, and answering that would loop forever.
            // XCB_NONE means that the selection was given up, so there is no one to take it from.
            if (notify->selection == clipboard && notify->owner != own &&
                notify->owner != XCB_NONE) {
                // The notice's time, not the current one: if another program became owner later,
                // the server ignores this older claim, and that program's own notice follows.
                xcb_set_selection_owner(c, own, clipboard, notify->timestamp);
                xcb_flush(c);
                std::printf("took\n");
                std::fflush(stdout);
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            // Nothing to give: the request is refused.
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            xcb_selection_notify_event_t answer{};
            answer.response_type = XCB_SELECTION_NOTIFY;
            answer.time = request->time;
            answer.requestor = request->requestor;
            answer.selection = request->selection;
            answer.target = request->target;
            // No property means refusal, and it ends the requestor's wait.
            answer.property = XCB_NONE;
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&answer));
            xcb_flush(c);
        }
        // xcb hands over each event as malloc'ed memory, including the types ignored above.
        std::free(event);
    }
    // Reached when the connection breaks, as xcb_wait_for_event then returns null.
    xcb_disconnect(c);
    return 0;
}
