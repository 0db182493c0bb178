// The X11 back end of platform::Screen: the desktop's geometry, the active window, grabs
// of the root window, hiding the program's windows, the frozen screen and the clipboard's
// fate, over xcb on the connection Qt itself uses. All coordinates are X device pixels
// (root coordinates). The work is done by its neighbours: PixelFormat (the server's
// pixels into the picture), SharedMemory (MIT-SHM and the picture pool), Grab (one read
// of a drawable), FrozenScreen (the overlay's picture in the server) and ClipboardWatch.
#include "platform/x11/X11Screen.h"

#include "platform/core/Exceptions.h"
#include "platform/x11/ClipboardWatch.h"
#include "platform/x11/FrozenScreen.h"
#include "platform/x11/Grab.h"
#include "platform/x11/ParkedWindow.h"
#include "platform/x11/PixelFormat.h"
#include "platform/x11/SharedMemory.h"
#include "platform/x11/ShowEchoes.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/common/FrontWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::x11 {

namespace {

xcb_window_t rootWindow() {
    return x11::screen().root;
}

// The top-level ancestor of `window`: the window itself without a window manager, its
// frame under a reparenting one. XCB_NONE when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window) {
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
}

// Whether the program's own connection (Qt's) created `window`: every resource a
// connection creates carries its resource-id base.
bool ownedByThisProgram(xcb_connection_t* c, xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// `_NET_ACTIVE_WINDOW`, asked of the server once it exists: an atom lives as long as the
// server, and so does every connection to it. XCB_NONE while no window manager made it.
xcb_atom_t netActiveWindowAtom(xcb_connection_t* c) {
    static xcb_atom_t known = XCB_NONE;
    if (known == XCB_NONE)
        known = internAtom(c, "_NET_ACTIVE_WINDOW", /*onlyIfExists=*/true);
    return known;
}

// Waits (briefly, by polling the server) until every top-level frame is off the screen.
// Under a reparenting window manager the frame goes only once the manager has seen the
// client's unmap; without one the client is its own frame and goes with the request.
void waitUntilUnmapped(xcb_connection_t* c, const std::vector<xcb_window_t>& frames) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (const xcb_window_t frame : frames) {
        for (;;) {
            xcb_generic_error_t* rawError = nullptr;
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), &rawError));
            Error error(rawError);
            if (!attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED)
                break; // unmapped, or destroyed by the window manager
            if (Clock::now() > deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// The X11 back end, on the toolkit's own connection.
class X11Screen final : public Screen {
public:
    QString name() const override { return QStringLiteral("x11"); }
    QRect desktopRect() override;
    QRect primaryScreenRect() override;
    std::vector<QRect> monitorRects() override;
    std::optional<QRect> activeWindowRect() override;
    void grab(QImage& into, const QRect& area) override;
    QMargins windowFrame(const QWidget& window) override;
    void hideWindows(const std::vector<QWidget*>& windows) override;
    std::function<void()> beginHideWindows(const std::vector<QWidget*>& windows) override;
    std::function<bool()> beginGrabKeyboard(QWindow& window) override;
    QImage newPicture(const QSize& size) override;
    void prepareSpare(const QSize& size) override;
    void clipboardAboutToBeSet() override;
    bool clipboardAccepted() override;
    std::unique_ptr<FrozenScreen> freezeInServer() override;
    std::unique_ptr<FrozenScreen> freezeUnder(ParkedWindow& window) override;
    void prepareFreeze() override;
    std::unique_ptr<ParkedWindow> parkWindow(QWindow& window) override {
        return std::make_unique<X11ParkedWindow>(window);
    }

private:
    std::unique_ptr<ClipboardWatch> m_clipboardWatch;
    bool m_clipboardWatchTried = false;
    bool m_clipboardSetPending = false;
    std::unique_ptr<FrozenScreen> freeze(FreezeTime copy);

    // Whether a compositing manager draws the screen, as prepareFreeze found it.
    std::optional<bool> m_composited;

    // The pixmap prepareFreeze made ready for the next freeze.
    std::unique_ptr<ServerPixmap> m_preparedPixmap;
};

QRect X11Screen::desktopRect() {
    xcb_connection_t* c = x11::connection();
    const xcb_screen_t& screen = x11::screen();
    // Asked each time: RandR may have resized the root since the connection was opened.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, screen.root), nullptr));
    if (!geometry)
        return QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    return QRect(0, 0, geometry->width, geometry->height);
}

namespace {

// Qt keeps a screen's top-left corner in device pixels and scales only its size.
QRect deviceRectOf(const QScreen& screen) {
    const QRect logical = screen.geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen.devicePixelRatio()).toSize());
}

} // namespace

QRect X11Screen::primaryScreenRect() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return desktopRect();
    return deviceRectOf(*primary);
}

// Qt's screens on X11 are RandR's monitors (each output, or each monitor set up with
// `xrandr --setmonitor`), as the server lists them.
std::vector<QRect> X11Screen::monitorRects() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {desktopRect()};
    std::vector<QRect> rects{deviceRectOf(*primary)};
    for (const QScreen* s : QGuiApplication::screens())
        if (s != primary)
            rects.push_back(deviceRectOf(*s));
    return rects;
}

std::optional<QRect> X11Screen::activeWindowRect() {
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = rootWindow();
    const x11common::FrontWindow front = x11common::frontWindow(c, root, netActiveWindowAtom(c));
    if (front.window == XCB_NONE || front.window == XCB_INPUT_FOCUS_POINTER_ROOT ||
        front.window == root)
        return std::nullopt;
    // A window manager may go on naming a window that has left the screen (the program's
    // own, withdrawn for the capture, when no other window is left to activate). Neither
    // that nor any other window of the program is what the user wants captured.
    if (ownedByThisProgram(c, front.window))
        return std::nullopt;
    const std::optional<x11common::FrameArea> frame = x11common::topLevelFrame(c, front);
    if (!frame)
        return std::nullopt;
    return QRect(frame->x, frame->y, frame->width, frame->height);
}

void X11Screen::grab(QImage& into, const QRect& area) {
    if (area.isEmpty())
        return;
    if (into.format() != QImage::Format_RGB32 || into.size() != area.size())
        throw Exception(QStringLiteral("grab: the picture must be RGB32 of the area's size"));

    xcb_connection_t* c = x11::connection();
    const xcb_screen_t& screen = x11::screen();
    const PixelLayout layout = pixelLayout(c, screen);

    // The whole area first: it is nearly always on the root, and asking for the root's
    // size beforehand would cost every grab a round trip. (Only an area within X's
    // coordinate range can be; the request's 16-bit fields must not wrap.)
    static constexpr QRect xRange(0, 0, 32767, 32767);
    // A picture of our own shared memory (newPicture) that nothing else shares, on a
    // screen whose pixels are the picture's layout: the server writes them into it
    // directly.
    const ShmSegment* own = layout.plainRgb32 ? PicturePool::instance().segmentOf(into) : nullptr;
    if (own && into.isDetached() && xRange.contains(area) &&
        grabIntoSegment(c, screen.root, area, *own) == Grab::Done) {
        makeOpaque(into.bits(), size_t(into.sizeInBytes()));
        return;
    }
    if (xRange.contains(area) &&
        grabArea(c, screen.root, layout, area, into, QPoint(0, 0)) == Grab::Done)
        return;
    // X refuses a GetImage that leaves the root: take the part on the root, the rest
    // black. The part is read aside first, so that a failure leaves `into` as it was.
    const QRect onRoot = area.intersected(desktopRect());
    QImage part;
    if (!onRoot.isEmpty()) {
        part = QImage(onRoot.size(), QImage::Format_RGB32);
        if (part.isNull())
            throw EOutOfResources();
        if (grabArea(c, screen.root, layout, onRoot, part, QPoint(0, 0)) != Grab::Done)
            throw Exception(QStringLiteral("Cannot read the screen: the screen changed its size"));
    }
    into.fill(Qt::black);
    const QPoint at = onRoot.topLeft() - area.topLeft();
    for (int row = 0; row < part.height(); ++row)
        std::memcpy(into.scanLine(at.y() + row) + at.x() * 4, part.constScanLine(row),
                    size_t(part.width()) * 4);
}

// Asked of the server: the window's frame is its top-level ancestor (a reparenting
// window manager's), whose outer rectangle is compared with the window's own.
QMargins X11Screen::windowFrame(const QWidget& window) {
    xcb_connection_t* c = x11::connection();
    const auto client = xcb_window_t(window.winId());
    const xcb_window_t frame = topLevelOf(c, client);
    if (frame == XCB_NONE || frame == client)
        return {};
    const xcb_window_t root = rootWindow();
    const auto originCookie = xcb_translate_coordinates(c, client, root, 0, 0);
    const auto clientCookie = xcb_get_geometry(c, client);
    const auto frameCookie = xcb_get_geometry(c, frame);
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> inside(xcb_get_geometry_reply(c, clientCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> outside(xcb_get_geometry_reply(c, frameCookie, nullptr));
    if (!origin || !inside || !outside)
        return {};
    const int border = outside->border_width;
    const QRect outer(outside->x, outside->y, outside->width + 2 * border,
                      outside->height + 2 * border);
    const QRect inner(origin->dst_x, origin->dst_y, inside->width, inside->height);
    const qreal ratio = window.devicePixelRatioF();
    auto logical = [ratio](int device) { return int(std::lround(device / ratio)); };
    return QMargins(logical(inner.left() - outer.left()), logical(inner.top() - outer.top()),
                    logical(outer.right() - inner.right()),
                    logical(outer.bottom() - inner.bottom()));
}

void X11Screen::hideWindows(const std::vector<QWidget*>& windows) {
    beginHideWindows(windows)();
}

std::function<void()> X11Screen::beginHideWindows(const std::vector<QWidget*>& windows) {
    xcb_connection_t* c = x11::connectionOrNull();
    // The frames are looked up while the windows are still mapped: a reparenting window
    // manager may destroy a frame as soon as its client goes.
    std::vector<xcb_window_t> frames;
    if (c) {
        for (QWidget* w : windows) {
            if (const xcb_window_t frame = topLevelOf(c, xcb_window_t(w->winId())))
                frames.push_back(frame);
        }
    }
    for (QWidget* w : windows)
        w->hide();
    if (!c)
        return [] {};
    xcb_flush(c);
    return [c, frames] { waitUntilUnmapped(c, frames); };
}

// The same request as the toolkit's own keyboard grab (which keeps no state of it, and
// whose release ends this one too), its answer read later.
std::function<bool()> X11Screen::beginGrabKeyboard(QWindow& window) {
    xcb_connection_t* c = x11::connection();
    const xcb_grab_keyboard_cookie_t asked =
        xcb_grab_keyboard(c, 0, xcb_window_t(window.winId()), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC);
    xcb_flush(c);
    auto pending = std::make_shared<std::optional<xcb_grab_keyboard_cookie_t>>(asked);
    // Never read, the answer is still taken off the connection's queue.
    std::shared_ptr<void> discard(nullptr, [c, pending](void*) {
        if (*pending && x11::connectionOrNull() == c)
            xcb_discard_reply(c, (*pending)->sequence);
    });
    return [c, pending, discard] {
        if (!*pending)
            return false;
        const xcb_grab_keyboard_cookie_t cookie = **pending;
        pending->reset();
        Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(c, cookie, nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    };
}

namespace {

// Pictures from the pool only where the server's pixels are already the picture's layout.
bool poolFits(xcb_connection_t* c) {
    try {
        return pixelLayout(c, x11::screen()).plainRgb32;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

QImage X11Screen::newPicture(const QSize& size) {
    xcb_connection_t* c = x11::connection();
    if (poolFits(c) && !size.isEmpty()) {
        QImage picture = PicturePool::instance().take(c, size);
        if (!picture.isNull())
            return picture;
    }
    return Screen::newPicture(size);
}

void X11Screen::prepareSpare(const QSize& size) {
    xcb_connection_t* c = x11::connection();
    if (size.isEmpty() || !poolFits(c))
        return;
    PicturePool::instance().prepareSpare(c, size_t(size.width()) * size_t(size.height()) * 4);
}

void X11Screen::clipboardAboutToBeSet() {
    if (!m_clipboardWatchTried) {
        m_clipboardWatchTried = true;
        m_clipboardWatch = ClipboardWatch::open(rootWindow());
    }
    if (m_clipboardWatch)
        m_clipboardWatch->forgetEarlierChanges();
    m_clipboardSetPending = true;
}

// Only where the server's pixels are the picture's layout; other layouts are converted
// as they are read, by the picture kept in the program. The whole root, every monitor:
// the overlay's one window covers it all.
std::unique_ptr<FrozenScreen> X11Screen::freezeInServer() {
    return freeze(FreezeTime::Now);
}

std::unique_ptr<FrozenScreen> X11Screen::freezeUnder(ParkedWindow& window) {
    xcb_connection_t* c = x11::connection();
    // As prepareFreeze found it within the wait, or asked now.
    const bool composited = m_composited ? *m_composited : compositingManagerRuns(c);
    m_composited.reset();
    if (composited) {
        // The compositor shows the window from pixels of its own, not the screen's: the
        // screen is copied first, and what it draws until the show is put right then.
        std::unique_ptr<FrozenScreen> picture = freeze(FreezeTime::Now);
        window.unpark();
        return picture;
    }
    window.unpark(); // on this connection: its move runs before the copy
    return freeze(FreezeTime::WhenShown);
}

std::unique_ptr<FrozenScreen> X11Screen::freeze(FreezeTime copy) {
    xcb_connection_t* c = x11::connection();
    // The root's size as prepareFreeze read it within the wait: asked again here, it
    // would cost the freeze a round trip.
    const QRect area =
        m_preparedPixmap ? QRect(QPoint(0, 0), m_preparedPixmap->size()) : desktopRect();
    const bool rgb32 = pixelLayout(c, x11::screen()).plainRgb32;
    if (!rgb32 || area.isEmpty() || !QRect(0, 0, 32767, 32767).contains(area))
        return Screen::freezeInServer();
    std::unique_ptr<ServerPixmap> pixmap = std::move(m_preparedPixmap);
    if (!pixmap || pixmap->size() != area.size())
        pixmap = std::make_unique<ServerPixmap>(c, area.size());
    return freezeInto(std::move(pixmap), area, copy);
}

void X11Screen::prepareFreeze() {
    xcb_connection_t* c = x11::connection();
    (void)damageUsable(c);
    (void)netWmStateAtom(c);
    m_composited = compositingManagerRuns(c);
    const QRect area = desktopRect();
    if (area.isEmpty() || !QRect(0, 0, 32767, 32767).contains(area))
        return;
    if (m_preparedPixmap && m_preparedPixmap->size() == area.size())
        return;
    m_preparedPixmap.reset();
    auto pixmap = std::make_unique<ServerPixmap>(c, area.size());
    // Touches every page of it in the server now, while the program waits anyway.
    const uint32_t values[] = {0, 0};
    ServerGC fill(c, pixmap->id(), XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    const xcb_rectangle_t all{0, 0, uint16_t(area.width()), uint16_t(area.height())};
    xcb_poly_fill_rectangle(c, pixmap->id(), fill.id(), 1, &all);
    // Asked now, so the freeze need not wait for its copy to learn that the pixmap exists.
    (void)pixmap->made(c);
    m_preparedPixmap = std::move(pixmap);
}

// Qt only remembers that it asked for the selection; the server may have refused: it
// ignores a set stamped earlier than the selection's last change, and the toolkit stamps
// a set with the time of the last event it handled (in a one-shot capture, about when it
// started). A window of the program's own became the owner, or it did not.
//
// Refused, the set still counts as made when the owner is another process of this very
// program: a capture started later (or the keeper serving it) that set the clipboard
// meanwhile. For the user that is this picture copied, then replaced by the later one.
// Any other owner took the clipboard from under this capture: that is a copy that failed.
bool X11Screen::clipboardAccepted() {
    xcb_connection_t* c = x11::connection();
    const bool pending = std::exchange(m_clipboardSetPending, false);
    std::optional<bool> seen;
    if (pending && m_clipboardWatch) {
        seen = m_clipboardWatch->changedTo(
            [c](xcb_window_t owner) { return ownedByThisProgram(c, owner); });
        if (seen && *seen)
            return true;
        if (!seen)
            m_clipboardWatch.reset();
    }
    const xcb_atom_t clipboard = clipboardAtom(c);
    if (clipboard == XCB_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return false;
    // Without XFixes: who owns it now. A clipboard manager that was quick may be
    // mistaken for a refusal here.
    if (!seen && ownedByThisProgram(c, owner->owner))
        return true;
    return ownedByAnotherInstance(c, owner->owner);
}

} // namespace

std::unique_ptr<Screen> makeScreen() {
    if (!connectionOrNull())
        throw Exception(QStringLiteral("The program does not run on an X11 display"));
    return std::make_unique<X11Screen>();
}

bool grabUsesSharedMemory() {
    xcb_connection_t* c = x11::connection();
    // A one-pixel segment is enough to learn whether the server can attach ours.
    return serverHasShm(c) && shmSegmentFor(c, 4) != nullptr;
}

} // namespace platform::x11
