#pragma once
// Known screen content for capture tests, made by a separate X client (its own
// connection, like any other program on the display): windows whose pixels the X server
// paints itself, from a solid background or a tiled pattern, so no drawing code of the
// test can be wrong or late. Also a few independent reads of the server's state.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>

namespace testing_support {

// The colour of the tiled test pattern at (x, y) of its window: distinct for every pixel
// of a 256 x 128 tile.
QRgb patternColour(int x, int y);

class XClient {
public:
    XClient(); // connects to DISPLAY
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    struct WindowSpec {
        QRect rect;
        QRgb colour = 0;        // background, unless patterned
        bool patterned = false; // tiled with patternColour instead
        int border = 0;         // X border width, painted in borderColour
        QRgb borderColour = 0;
        bool overrideRedirect = true; // false: managed by the window manager, if any
        QString title = {};
    };
    // Creates and maps the window; returns once the server has painted it.
    uint32_t createWindow(const WindowSpec& spec);
    void destroyWindow(uint32_t window);
    void setColour(uint32_t window, QRgb colour); // repaints at once
    void setRootColour(QRgb colour);              // the desktop background, below everything
    void setRootPicture(const QImage& picture);   // the same, a picture from the top left
    void focus(uint32_t window);                  // X input focus, no window manager needed
    void focusNone();                             // focus None: no window has it
    void unmap(uint32_t window);                  // off the screen, not destroyed
    // Makes a window of this client the owner of CLIPBOARD, stamped with the server's
    // current time.
    void takeClipboardNow();
    // WM_DELETE_WINDOW sent to the window itself, as a window manager's close sends it.
    void sendDeleteWindow(uint32_t window);
    // Sets _NET_ACTIVE_WINDOW on the root as a window manager does; 0 deletes it.
    void setNetActiveWindow(uint32_t window);
    void sync();

    // Independent reads of the server.
    QRgb rootPixel(QPoint at);
    QImage rootImage(const QRect& area); // plain GetImage, RGB32
    QRect rootGeometry(uint32_t window); // inside of the border, in root coordinates
    bool isViewable(uint32_t window);
    uint32_t topLevelOf(uint32_t window); // the ancestor whose parent is the root
    // _NET_FRAME_EXTENTS of a managed client: left, right, top, bottom; empty when unset.
    QList<int> frameExtents(uint32_t window);
    uint32_t activeWindow(); // _NET_ACTIVE_WINDOW of the root, 0 when unset

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The answers (XCB_GRAB_STATUS_...) to grabs of the keyboard and the pointer asked on a
// connection of the caller's own, let go of at once; -1 where the server did not answer.
std::pair<int, int> grabStatuses();

// Whether another client holds the keyboard and the pointer: grabs of them are refused
// (the selection overlay holds both while it is up, and only then does a key or a click
// reach it wherever it is sent).
bool inputHeldElsewhere();

} // namespace testing_support
