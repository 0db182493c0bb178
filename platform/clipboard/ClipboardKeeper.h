#pragma once
// A capture's clipboard beyond the copy itself: the saved file's JPEG bytes added to it,
// and the picture kept available once the program has ended.
#include <QByteArray>
#include <QImage>

namespace platform {

// When the clipboard still holds this program's copy of `picture` (or on Wayland holds
// nothing yet, the copy waiting for the focus), offers `jpeg` (the bytes of the file
// just saved) as image/jpeg too. Otherwise does nothing.
void addJpegToClipboard(const QImage& picture, const QByteArray& jpeg);

// What became of the capture on the clipboard as the program ends.
enum class ClipboardAfterExit {
    NothingToKeep, // no capture of the program's is on the clipboard (or ever reached it)
    Kept,          // a clipboard manager or the keeper has it
    CannotKeep,    // a Wayland desktop that lets no program without a window set the clipboard
    Failed,        // the keeper did not take it
};

// Call while the application object still exists, as the program ends. When the program
// owns a capture on the X clipboard: with a clipboard manager running, nothing (the
// toolkit hands the contents over as the application object goes); without one, starts
// a small detached process that serves the picture until another program takes the
// clipboard. On Wayland the same process serves the capture the program owns, or the
// one the compositor refused it without the focus, through the compositor's
// data-control interface, where there is one (also for an X11 program on Xwayland).
// Returns once that process has the clipboard (or has failed). Never throws.
ClipboardAfterExit keepClipboardAfterExit() noexcept;

// The keeper process's own command-line switch; the process is started with it alone.
inline constexpr char KeepClipboardSwitch[] = "--keep-clipboard";

// Whether this process was started as the keeper.
bool isClipboardKeeper(int argc, char* argv[]);

// The keeper: reads the contents from standard input, takes the clipboard, tells its
// starter on descriptor 3, and serves until another program takes the clipboard or the
// display goes away. On X11 it makes its own application object; on Wayland it needs
// none. Returns the exit code.
int runClipboardKeeper(int argc, char* argv[]);

} // namespace platform
