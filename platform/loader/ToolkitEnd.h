#pragma once
// The end of the window program, once its work is done.

namespace platform {

// On Wayland, ends the process at once with `exitCode`; elsewhere returns. Qt 6.4's
// Wayland client can hang for ever in its own teardown: its event thread may quit with a
// read of the display prepared on its behalf and never cancelled, and the thread of its
// frame queue then waits for that read in wl_display_read_events while the program waits
// for the thread. Everything the program promises is done before this is called (files
// written, the clipboard handed to its keeper); the compositor frees what it held.
void endBeforeToolkitTeardown(int exitCode);

} // namespace platform
