#pragma once
// sway's IPC (the i3 socket protocol on SWAYSOCK): which window has the focus, as the
// back end takes it (common/SwayFocus.h asks).
#include <QRect>
#include <optional>

namespace platform::wayland::SwayIpc {

struct Focus {
    bool isWindow = false; // false: the focus is on a workspace or an output
    qint64 pid = 0;
    QRect rect; // layout (logical) pixels, with the window's border
};

// The focused node of sway's tree; empty where no sway answers on SWAYSOCK.
std::optional<Focus> focusedWindow();

} // namespace platform::wayland::SwayIpc
