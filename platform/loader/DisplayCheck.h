#pragma once
// Whether the program has a display to show itself on, asked before the toolkit starts:
// the toolkit aborts the process when it finds none.
#include <QString>
#include <optional>

namespace platform {

// What keeps the program from reaching a display, for the user to read; empty when the
// toolkit can start. Looks at the toolkit's own -platform and -display arguments, then
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY.
std::optional<QString> displayProblem(int argc, char* argv[]);

} // namespace platform
