#pragma once
// sway's IPC (the i3 socket protocol on SWAYSOCK) without the toolkit: which node of its
// tree has the focus. The window program's back end and the one-shot capture both ask it
// here, so that they find the same window.
#include <cstdint>
#include <optional>

namespace platform::wayland::sway {

struct Focus {
    bool isWindow = false; // false: the focus is on a workspace or an output
    std::int64_t pid = 0;
    int x = 0, y = 0, width = 0, height = 0; // layout (logical) pixels, with the border
};

// Whether SWAYSOCK names a socket to ask (set and not empty); nothing is asked yet.
bool named();

// The focused node of sway's tree (no node focused: the desktop, no window); empty where
// no sway answers on SWAYSOCK, or its answer cannot be read.
std::optional<Focus> focusedNode();

} // namespace platform::wayland::sway
