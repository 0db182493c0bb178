#pragma once
// The one-shot's X11 screen, without the toolkit: one connection, one MIT-SHM grab of the
// whole screen in the server's own layout, and the clipboard handed on as the program
// ends. Only the common case is taken here (a true-colour screen of 32-bit pixels with
// MIT-SHM); open() returns null for anything else, and the window program takes over.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace oneshot {

// The whole screen's pixels, blue-green-red-unused per pixel, top row first.
class ScreenPicture {
public:
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t bytesPerLine() const { return std::size_t(m_width) * 4; }
    const std::uint8_t* pixels() const { return m_pixels; }

private:
    friend class X11Display;
    ScreenPicture(int width, int height, std::uint8_t* pixels, std::size_t size);
    int m_width;
    int m_height;
    std::uint8_t* m_pixels;
    std::size_t m_size;
};

class X11Display {
public:
    // Null when there is no such display to take: no connection, no MIT-SHM, a screen
    // laid out otherwise. Nothing is shown or changed on the display by this.
    static std::unique_ptr<X11Display> open();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Waits until `deadline`, watching the connection: false as soon as the display has
    // gone (the server ended), true at the deadline otherwise.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool connectionLost() const;

    // The whole screen now; null when the grab failed (nothing changed on the display).
    std::unique_ptr<ScreenPicture> grabScreen();

    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The active window's top-level frame, border included, as the window program finds
    // it: _NET_ACTIVE_WINDOW where the window manager publishes it, else the input focus
    // (when it lies in a client's window); none when no window is in front, or it is not
    // on the screen.
    std::optional<Area> activeWindowArea();
    // `area` of the screen now; null when the grab failed or the area is not wholly on the
    // screen.
    std::unique_ptr<ScreenPicture> grabArea(const Area& area);

    // Makes the program the clipboard's owner with `picture` (offered as image/png) and
    // `jpeg` (the saved file's bytes, as image/jpeg), then goes on serving it from a
    // detached child process after this one has ended, until another program takes the
    // clipboard; `asKeeper` names this process just before the child is made, which is born
    // with that name. Where a clipboard manager runs, it is handed the contents instead, and
    // no child is left. False when the display server did not make the program the owner.
    // Once it has returned true, this process sends nothing more to the display.
    bool keepOnClipboard(std::unique_ptr<ScreenPicture> picture, std::string jpeg,
                         const std::function<void()>& asKeeper);

private:
    explicit X11Display(xcb_connection_t* connection, int screenNumber);
    xcb_connection_t* m_connection;
    int m_screenNumber;
    bool m_handedOn = false; // the connection is the keeper's: never closed here
};

} // namespace oneshot
