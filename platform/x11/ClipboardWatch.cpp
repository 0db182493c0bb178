// The clipboard watch: XFixes selection events on a connection of its own.
#include "platform/x11/ClipboardWatch.h"

#include <xcb/res.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform::x11 {

namespace {

// The process id of the client that created `window`; 0 where the server cannot tell.
pid_t processOf(xcb_connection_t* c, xcb_window_t window) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
    if (!extension || !extension->present)
        return 0;
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    // A server before X-Resource 1.2 answers with an error: no reply, no process.
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (!reply)
        return 0;
    // The first entry that carries a local process id wins. The length is tested before the value
    // is read, because an entry with an empty value has no number to read.
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return pid_t(*xcb_res_client_id_value_value(it.data));
    }
    return 0;
}

// Compares device and inode rather than path text. stat follows the /proc links, so the
// executables themselves are compared, and two paths to one file match. If either stat fails, say
// because the process has ended, the answer is false.
bool sameFile(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

// The program's own process id gives false, so a window of this process never counts as another
// instance.
bool ownedByAnotherInstance(xcb_connection_t* c, xcb_window_t window) {
    const pid_t pid = processOf(c, window);
    if (pid <= 0 || pid == ::getpid())
        return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return sameFile(exe.c_str(), "/proc/self/exe");
}

xcb_atom_t clipboardAtom(xcb_connection_t* c) {
    // Only a successful answer is kept: while the value is XCB_NONE, the next call asks again.
    static xcb_atom_t known = XCB_NONE;
    if (known == XCB_NONE)
        known = internAtom(c, "CLIPBOARD");
    return known;
}

std::optional<ClipboardEvents> ClipboardEvents::open(xcb_window_t expectedRoot, uint32_t mask) {
    // Qt opens its connection on the display (and screen) that DISPLAY names; so does this.
    int screenNumber = 0;
    // Owns the connection from here on, so each early return below also disconnects it.
    ClipboardEvents events;
    events.connection.reset(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* c = events.connection.get();
    if (xcb_connection_has_error(c))
        return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen even if the number is too high: with two screens, 1 and 5 both end
    // on the second.
    for (int i = 0; i < screenNumber && it.rem > 1; ++i)
        xcb_screen_next(&it);
    if (!it.data || it.data->root != expectedRoot)
        return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return std::nullopt;
    // XFixes requires the client to negotiate a version before its other requests, so this
    // precedes the selection request below.
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    events.clipboard = clipboardAtom(c);
    if (!version || events.clipboard == XCB_NONE)
        return std::nullopt;
    // The server assigns the extension's first event number at run time, so the type to compare
    // with is computed per connection.
    events.notifyType = uint8_t(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    // Checked: a round trip, so the server reports every change from here on.
    Error error(xcb_request_check(
        c, xcb_xfixes_select_selection_input_checked(c, it.data->root, events.clipboard, mask)));
    if (error)
        return std::nullopt;
    return events;
}

std::unique_ptr<ClipboardWatch> ClipboardWatch::open(xcb_window_t expectedRoot) {
    std::optional<ClipboardEvents> events =
        ClipboardEvents::open(expectedRoot, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    if (!events)
        return nullptr;
    return std::unique_ptr<ClipboardWatch>(new ClipboardWatch(std::move(*events)));
}

void ClipboardWatch::forgetEarlierChanges() {
    // The predicate accepts no window, so this call only drains and frees the queued events. Its
    // result is dropped: a failed connection shows up as an empty answer from the next changedTo.
    changedTo([](xcb_window_t) { return false; });
}

} // namespace platform::x11
