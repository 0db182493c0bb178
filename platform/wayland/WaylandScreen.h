#pragma once
// The Wayland back end of platform::Screen.
#include "platform/screen/Screen.h"

#include <memory>

namespace platform::wayland {

// Throws platform::Exception when the session offers no way to read the screen.
std::unique_ptr<Screen> makeScreen();

} // namespace platform::wayland
