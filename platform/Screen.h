#pragma once
// The X11 seam of the capture component and the selection overlay. Every rectangle
// here is in device pixels of the X screen (root window coordinates), never Qt's
// logical pixels. Implemented over xcb on the toolkit's own X connection.
#include <QImage>
#include <QRect>
#include <memory>
#include <optional>

namespace platform {

// The root window's rectangle: the whole desktop over all monitors, from the origin.
QRect desktopRect();

// The primary screen's rectangle on the root window (need not start at 0,0).
QRect primaryScreenRect();

// The rectangle of the active window's top-level frame (title bar and frame included):
// _NET_ACTIVE_WINDOW of the root, or the input focus where no window manager publishes
// it. Empty optional when there is no active window at all.
std::optional<QRect> activeWindowRect();

// True where the display works through a colormap (PseudoColor/GrayScale root visual).
bool displayHasPalette();

// Copies the root window's pixels over `area` into `into`, which must already be
// Format_RGB32 of area's size. One copy from the server into the picture: MIT-SHM
// where the server offers it, GetImage otherwise. Parts of `area` outside the root come
// out black; the unused alpha byte is 0xff. Throws platform::Exception when the screen's
// pixel layout is not 24-bit TrueColor in 32-bit pixels, or when the server refuses.
void grabScreen(QImage& into, const QRect& area);

// Whether grabScreen reads through MIT-SHM on this display (false: plain GetImage).
bool grabUsesSharedMemory();

// Blocks the calling (GUI) thread; processes no events. Non-positive values wait nothing.
void blockingSleep(int milliseconds);

// Takes the program's visible top-level windows off the screen for its lifetime and
// brings exactly those back (and activates the main window) when it ends. A window that
// was minimized (iconified) before comes back as a normal window. Does nothing when
// constructed inactive. Before the constructor returns, the windows (and, under a
// window manager, their frames) are really unmapped on the X server.
class ApplicationMinimizer {
public:
    explicit ApplicationMinimizer(bool active);
    ~ApplicationMinimizer();
    ApplicationMinimizer(const ApplicationMinimizer&) = delete;
    ApplicationMinimizer& operator=(const ApplicationMinimizer&) = delete;

private:
    struct Hidden;
    std::unique_ptr<Hidden> m_hidden;
};

} // namespace platform
