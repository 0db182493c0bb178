#pragma once
// A one-shot capture without the toolkit: `--capture screen` on an X11 display.
#include <optional>

namespace entry {

// Takes the capture when the command line asks for one this path can take as the window
// program would; returns its exit status. Empty when the window program is to run
// instead (another request, or something this path leaves to it), before anything was done.
std::optional<int> runOneShot(int argc, char* argv[]);

} // namespace entry
