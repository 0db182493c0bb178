#pragma once
// A one-shot capture without the toolkit: `--capture screen` on an X11 display or through a
// Wayland compositor's screen copy, and `--capture window` on an X11 display, as the window
// program takes them (the same file, bytes, output, exit status and clipboard).
#include <string>
#include <variant>
#include <vector>

namespace entry {

// The window program is to run, with these arguments (argv[0] first).
struct RunWindowProgram {
    std::vector<std::string> arguments;
};

// The exit status of a capture taken here, or the window program to run instead: for
// another request, or for something this path leaves to it (a folder without unnamed
// files, an unusual display, an error to report), before any file or output was made.
std::variant<int, RunWindowProgram> runOneShot(int argc, char* argv[]);

} // namespace entry
