/*
 * Puts windows, root backgrounds, focus, selection ownership and window properties into known
 * states over one xcb connection, and reads the screen and window tree back as Qt types. Requests
 * that change something are only queued by xcb, so the methods that send them finish with sync(),
 * and a test may look at the result as soon as they return. Reads wait for their own reply and
 * give an empty or zero-like value when none comes. Windows made here are remembered in the Impl
 * until destroyed. The grab probes at the end use a short-lived connection of their own instead.
 */
#include "XFixtures.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {
// xcb allocates replies with malloc, so they must go back through free, not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, Free>;

constexpr int kTileWidth = 256;
constexpr int kTileHeight = 128;

// Drops the alpha byte, leaving 0x00RRGGBB: 0xff102030 becomes 0x00102030. The result is used
// directly as a server pixel, which relies on a root visual with 8 bits per channel in that order.
uint32_t pixelOf(QRgb colour) {
    return colour & 0x00ffffffu;
}
} // namespace

// Red and green alone identify the place in the tile: red is the column (0 to 255), green twice
// the row (0 to 254). Blue only adds variation. At (300, 130) the tile position is (44, 2), giving
// red 44, green 4 and blue 132 + 10 = 142.
QRgb patternColour(int x, int y) {
    const int tx = x % kTileWidth;
    const int ty = y % kTileHeight;
    return qRgb(tx, ty * 2, (tx * 3 + ty * 5) & 0xff);
}

struct XClient::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    // Ids still to be destroyed by the destructor; destroyWindow takes its id out again.
    std::vector<uint32_t> windows;

    // Costs a round trip for each call, as nothing is cached. The 0 (only_if_exists) makes the
    // server create a name it does not know yet, so XCB_NONE means that no reply came.
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }
};

XClient::XClient() : d(new Impl) {
    int screenNumber = 0;
    d->c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for; a null
    // test would not notice it.
    if (xcb_connection_has_error(d->c))
        throw std::runtime_error("cannot connect to the X server");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(d->c));
    // Steps to the screen that the display name selects; for screen 0 the iterator already stands
    // there.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    d->screen = it.data;
}

XClient::~XClient() {
    for (uint32_t w : d->windows)
        xcb_destroy_window(d->c, w);
    xcb_disconnect(d->c);
}

// The server handles a connection's requests in order, so a reply to this one shows that those
// sent before it have been processed. The focus itself is of no interest, and the reply says
// nothing about whether the earlier requests succeeded.
void XClient::sync() {
    Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(d->c, xcb_get_input_focus(d->c), nullptr));
}

uint32_t XClient::createWindow(const WindowSpec& spec) {
    xcb_connection_t* c = d->c;
    const uint32_t window = xcb_generate_id(c);
    uint32_t background = pixelOf(spec.colour);
    uint32_t mask = XCB_CW_BACK_PIXEL;
    xcb_pixmap_t tile = XCB_NONE;
    if (spec.patterned) {
        tile = xcb_generate_id(c);
        xcb_create_pixmap(c, d->screen->root_depth, tile, d->screen->root, kTileWidth, kTileHeight);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, tile, 0, nullptr);
        std::vector<uint32_t> pixels(size_t(kTileWidth) * kTileHeight);
        for (int y = 0; y < kTileHeight; ++y)
            for (int x = 0; x < kTileWidth; ++x)
                pixels[size_t(y) * kTileWidth + x] = pixelOf(patternColour(x, y));
        // The whole tile goes in one request: 256 x 128 x 4 = 131072 bytes, below the core
        // protocol's limit of about 256 KiB.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, tile, gc, kTileWidth, kTileHeight, 0, 0, 0,
                      d->screen->root_depth, uint32_t(pixels.size() * 4),
                      reinterpret_cast<const uint8_t*>(pixels.data()));
        xcb_free_gc(c, gc);
        // Replaces the pixel bit instead of adding to it, so the mask still has one background
        // entry and the first value is now the pixmap id.
        mask = XCB_CW_BACK_PIXMAP;
        background = tile;
    }
    // Value order follows the mask bits: background, border pixel, override-redirect.
    std::vector<uint32_t> values{background};
    mask |= XCB_CW_BORDER_PIXEL;
    values.push_back(pixelOf(spec.borderColour));
    mask |= XCB_CW_OVERRIDE_REDIRECT;
    values.push_back(spec.overrideRedirect ? 1 : 0);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, d->screen->root, int16_t(spec.rect.x()),
                      int16_t(spec.rect.y()), uint16_t(spec.rect.width()),
                      uint16_t(spec.rect.height()), uint16_t(spec.border),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d->screen->root_visual, mask, values.data());
    // The window holds its own reference to the background by now, so only the id is given up.
    // Freeing it before the window is created would leave that request with an invalid pixmap.
    if (tile != XCB_NONE)
        xcb_free_pixmap(c, tile);
    if (!spec.title.isEmpty()) {
        const QByteArray title = spec.title.toUtf8();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.constData());
    }
    xcb_map_window(c, window);
    d->windows.push_back(window);
    sync();
    return window;
}

void XClient::destroyWindow(uint32_t window) {
    xcb_destroy_window(d->c, window);
    std::erase(d->windows, window);
    sync();
}

// A background pixel also replaces a background pixmap, so a patterned window turns solid.
void XClient::setColour(uint32_t window, QRgb colour) {
    const uint32_t pixel = pixelOf(colour);
    xcb_change_window_attributes(d->c, window, XCB_CW_BACK_PIXEL, &pixel);
    // Changing the attribute leaves the pixels on screen as they were; the clear repaints them.
    // Width and height 0 mean up to the window's far edges, and the first 0 asks for no Expose
    // events.
    xcb_clear_area(d->c, 0, window, 0, 0, 0, 0);
    sync();
}

void XClient::setRootColour(QRgb colour) {
    setColour(d->screen->root, colour);
}

void XClient::setRootPicture(const QImage& picture) {
    xcb_connection_t* c = d->c;
    // RGB32 has 4 bytes per pixel and therefore no padding between rows, so consecutive scan lines
    // can be sent as one block.
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, d->screen->root_depth, pixmap, d->screen->root, uint16_t(pixels.width()),
                      uint16_t(pixels.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In bands that each fit in one request (its limit is given in 4-byte units).
    const std::size_t limit =
        std::min<std::size_t>(std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64, 1 << 22);
    // A picture 1920 wide has 7680 bytes per row; with the 4 MiB cap that makes 546 rows, so 1080
    // rows go as bands of 546 and 534. At least one row keeps the loop advancing.
    const int rows = std::max(1, int(limit / std::size_t(pixels.bytesPerLine())));
    for (int y = 0; y < pixels.height(); y += rows) {
        const int band = std::min(rows, pixels.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(pixels.width()),
                      uint16_t(band), 0, int16_t(y), 0, d->screen->root_depth,
                      uint32_t(pixels.bytesPerLine() * band), pixels.constScanLine(y));
    }
    xcb_free_gc(c, gc);
    // A background pixmap is tiled from the root's origin, so a picture smaller than the screen
    // repeats.
    xcb_change_window_attributes(c, d->screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, d->screen->root, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap); // the root keeps it as long as it shows it
    sync();
}

// With the parent as revert-to, focus passes to the closest viewable ancestor if the window stops
// being viewable.
void XClient::focus(uint32_t window) {
    xcb_set_input_focus(d->c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    sync();
}

void XClient::focusNone() {
    xcb_set_input_focus(d->c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    sync();
}

// The id stays in the list, so the destructor still destroys the window.
void XClient::unmap(uint32_t window) {
    xcb_unmap_window(d->c, window);
    sync();
}

void XClient::takeClipboardNow() {
    const uint32_t owner = xcb_generate_id(d->c);
    // A selection needs a window as its owner, but not a visible one: this is input-only and never
    // mapped. Each call adds another, and the last keeps the selection until it is destroyed or
    // someone else takes over.
    xcb_create_window(d->c, XCB_COPY_FROM_PARENT, owner, d->screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    d->windows.push_back(owner);
    xcb_set_selection_owner(d->c, owner, d->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    sync();
}

void XClient::sendDeleteWindow(uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = d->atom("WM_PROTOCOLS");
    message.data.data32[0] = d->atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(d->c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    sync();
}

void XClient::setNetActiveWindow(uint32_t window) {
    const xcb_atom_t property = d->atom("_NET_ACTIVE_WINDOW");
    if (window == 0)
        xcb_delete_property(d->c, d->screen->root, property);
    else
        xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, d->screen->root, property, XCB_ATOM_WINDOW,
                            32, 1, &window);
    sync();
}

QRgb XClient::rootPixel(QPoint at) {
    return rootImage(QRect(at, QSize(1, 1))).pixel(0, 0);
}

// Gives a null image when the server refuses, as it does for an area reaching outside the root.
QImage XClient::rootImage(const QRect& area) {
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        d->c,
        xcb_get_image(d->c, XCB_IMAGE_FORMAT_Z_PIXMAP, d->screen->root, int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr));
    if (!r)
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    const auto* source = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r.get()));
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            line[x] = source[size_t(y) * area.width() + x] | 0xff000000u;
    }
    return image;
}

QRect XClient::rootGeometry(uint32_t window) {
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(d->c, xcb_get_geometry(d->c, window), nullptr));
    if (!g)
        return {};
    // The geometry's own position is relative to the parent, so the window's origin is translated
    // instead. A client at (4, 24) in a borderless frame at (100, 50) gives (104, 74).
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        d->c, xcb_translate_coordinates(d->c, window, d->screen->root, 0, 0), nullptr));
    if (!t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

// Viewable requires the ancestors to be mapped too; a mapped window inside an unmapped one gives
// false, as does an id that no longer exists.
bool XClient::isViewable(uint32_t window) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(d->c, xcb_get_window_attributes(d->c, window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Climbs one parent per round trip: for a client inside a frame on the root it returns the frame.
// If a query fails, the window reached so far is returned.
uint32_t XClient::topLevelOf(uint32_t window) {
    for (;;) {
        Reply<xcb_query_tree_reply_t> t(
            xcb_query_tree_reply(d->c, xcb_query_tree(d->c, window), nullptr));
        if (!t || t->parent == t->root)
            return window;
        window = t->parent;
    }
}

QList<int> XClient::frameExtents(uint32_t window) {
    Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(
        d->c,
        xcb_get_property(d->c, 0, window, d->atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    QList<int> extents;
    // Four 32-bit values make 16 bytes; a shorter property or one of another type counts as unset.
    if (p && p->format == 32 && xcb_get_property_value_length(p.get()) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p.get()));
        for (int i = 0; i < 4; ++i)
            extents.append(int(v[i]));
    }
    return extents;
}

uint32_t XClient::activeWindow() {
    Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(
        d->c,
        xcb_get_property(d->c, 0, d->screen->root, d->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                         0, 1),
        nullptr));
    if (p && p->format == 32 && xcb_get_property_value_length(p.get()) == 4)
        return *static_cast<const uint32_t*>(xcb_get_property_value(p.get()));
    return 0;
}

std::pair<int, int> grabStatuses() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    struct Closing {
        xcb_connection_t* c;
        ~Closing() { xcb_disconnect(c); } // lets go of whatever was granted
    } closing{c};
    // Comes after the guard is set up, because a failed connection object must be disconnected as
    // well.
    if (xcb_connection_has_error(c))
        return {-1, -1};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> keyboard(
        xcb_grab_keyboard_reply(c,
                                xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                  XCB_GRAB_MODE_ASYNC),
                                nullptr),
        &std::free);
    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                XCB_CURRENT_TIME),
                               nullptr),
        &std::free);
    return {keyboard ? int(keyboard->status) : -1, pointer ? int(pointer->status) : -1};
}

// Both must be refused as already grabbed; one free device, another refusal or a missing answer
// (-1) gives false.
bool inputHeldElsewhere() {
    return grabStatuses() ==
           std::pair(int(XCB_GRAB_STATUS_ALREADY_GRABBED), int(XCB_GRAB_STATUS_ALREADY_GRABBED));
}

} // namespace testing_support
