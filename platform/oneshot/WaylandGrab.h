#pragma once
// The one-shot's Wayland screen, without the toolkit: one connection to the compositor, the
// outputs and their layout as the window program puts them together, each output read
// through the compositor's screen copy (zwlr_screencopy_manager_v1), and the clipboard
// kept through its data-control interface once the program has ended. Only a compositor
// that offers both is taken here; open() returns null for anything else, and the window
// program takes over. The window in front is sway's to tell, through its IPC.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::wayland {
class ShmBuffer;
}

namespace oneshot {

// The desktop picture: blue-green-red-unused per pixel, top row first, black where no
// output shows. An output that is the whole picture as it stands is its screen-copy
// buffer itself (valid while the display is open).
struct DesktopPicture {
    DesktopPicture();
    ~DesktopPicture();
    DesktopPicture(const DesktopPicture&) = delete;
    DesktopPicture& operator=(const DesktopPicture&) = delete;

    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;
    const std::uint8_t* pixels = nullptr;
    std::vector<std::uint8_t> storage;                  // put together here
    std::unique_ptr<platform::wayland::ShmBuffer> copy; // or as copied
};

class WaylandDisplay {
public:
    // Null when there is no such compositor to take: no connection, no screen copy or
    // shared memory, no data-control or seat, no output; or when the compositor went
    // away meanwhile (`lost` then says so). Nothing is shown or changed on the desktop by
    // this.
    static std::unique_ptr<WaylandDisplay> open(bool& lost);
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    // Waits until `deadline`, following the compositor's news about the outputs: false as
    // soon as the compositor has gone, true at the deadline otherwise.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool connectionLost() const;

    // Every output at its place on the desktop picture; null when a copy failed. The
    // picture is to go before the display.
    std::unique_ptr<DesktopPicture> grabScreen();

    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Where the compositor shows `rect` (layout pixels, a window with its border) on the
    // desktop picture, as the window program's back end maps it: as rendered on the output
    // under the rectangle's centre (else the first it touches). None when it lies on no
    // output, or when the rectangle or an output has no pixels (the window program's
    // to judge).
    std::optional<Area> onPicture(const Area& rect) const;
    // `area` of the desktop picture, from only the outputs under it (what none shows is
    // black); null when a copy failed or the area is not wholly on the picture.
    std::unique_ptr<DesktopPicture> grabArea(const Area& area);

    // Whether the desktop tells which window is in front here: sway, through its IPC
    // socket (SWAYSOCK). Elsewhere the window program asks the desktop in its own ways.
    static bool tellsActiveWindow();
    // The window in front with its border, as sway tells it and the window program grabs
    // it; the whole desktop picture when the focus is on no window (a workspace, an
    // output). Null when sway did not answer, the window is not wholly on the picture, or
    // a copy failed.
    std::unique_ptr<DesktopPicture> grabActiveWindow();

    // Sets the clipboard to `picture` (offered as image/png) and `jpeg` (the saved file's
    // bytes, as image/jpeg) through data-control, on a connection of its own, and goes on
    // serving it from a detached child process after this one has ended, until another
    // program sets the clipboard; `asKeeper` names this process just before the child is
    // made, which is born with that name. False when the compositor did not make it the
    // clipboard.
    static bool keepOnClipboard(std::unique_ptr<DesktopPicture> picture, std::string jpeg,
                                const std::function<void()>& asKeeper);

    struct State; // the connection, its globals and outputs (WaylandGrab.cpp)

private:
    explicit WaylandDisplay(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace oneshot
