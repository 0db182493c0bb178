#pragma once
// The clipboard beyond the toolkit on Wayland: a process with no window and no focus
// serves the clipboard through the compositor's data-control interface (wlroots'
// zwlr_data_control_manager_v1 or its successor ext_data_control_manager_v1, on a
// connection of its own), and the toolkit's own clipboard requests brought to an answer.
#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

namespace platform::wayland {

// One type of the clipboard's contents: its MIME type and how to make its bytes (asked on
// the first request, then kept).
struct ClipboardContent {
    std::string mimeType;
    std::function<QByteArray()> bytes;
};

// Whether the compositor the environment names (WAYLAND_DISPLAY) lets a program without
// a window set the clipboard: it offers a data-control manager and a seat.
bool dataControlAvailable();

// Sets the clipboard to `contents` on a connection of its own and serves them until
// another program sets the clipboard or the compositor goes; readers that asked before
// are served to the end. `held` is called once, when the compositor has made the
// contents the clipboard. Returns false when it never held the clipboard.
bool serveClipboard(const std::vector<ClipboardContent>& contents,
                    const std::function<void()>& held);

// On the toolkit's own Wayland connection: every request made so far (a clipboard set
// among them) has been handled by the compositor, and its answers have been dispatched
// to the toolkit, once this returns. Does nothing on another platform.
void settleToolkitRequests();

} // namespace platform::wayland
