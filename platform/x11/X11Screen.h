#pragma once
// The X11 back end of platform::Screen, over xcb on the toolkit's own connection.
#include "platform/screen/Screen.h"

#include <memory>

namespace platform::x11 {

// Throws platform::Exception when the program does not run on an X11 display.
std::unique_ptr<Screen> makeScreen();

// True where the display works through a colormap (PseudoColor/GrayScale root visual).
bool displayHasPalette();

// Whether grabs read through MIT-SHM on this display (false: plain GetImage).
bool grabUsesSharedMemory();

} // namespace platform::x11
