#pragma once
// A capture's clipboard beyond the copy itself: the saved file's JPEG bytes added to it,
// and the picture kept available once the program has ended.
#include <QByteArray>
#include <QImage>

namespace platform {

// When the clipboard still holds this program's copy of `picture`, offers `jpeg` (the
// bytes of the file just saved) as image/jpeg too. Otherwise does nothing.
void addJpegToClipboard(const QImage& picture, const QByteArray& jpeg);

// Call while the application object still exists, as the program ends. When the program
// owns a capture on the X clipboard: with a clipboard manager running, nothing (the
// toolkit hands the contents over as the application object goes); without one, starts
// a small detached process that serves the picture until another program takes the
// clipboard. Returns once that process has the clipboard (or has failed). Never throws.
void keepClipboardAfterExit() noexcept;

// The keeper process's own command-line switch; the process is started with it alone.
inline constexpr char KeepClipboardSwitch[] = "--keep-clipboard";

// Whether this process was started as the keeper.
bool isClipboardKeeper(int argc, char* argv[]);

// The keeper: reads the contents from standard input, takes the clipboard, tells its
// starter on descriptor 3, and serves until another program takes the clipboard or the
// display goes away. Makes its own application object. Returns the exit code.
int runClipboardKeeper(int argc, char* argv[]);

} // namespace platform
