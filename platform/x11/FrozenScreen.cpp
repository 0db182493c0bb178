// The frozen screen in the server: its pixmap, the overlay window's background.
#include "platform/x11/FrozenScreen.h"

#include "platform/core/Exceptions.h"
#include "platform/x11/Grab.h"
#include "platform/x11/PixelFormat.h"
#include "platform/x11/SharedMemory.h"
#include "platform/x11/ShowEchoes.h"
#include "platform/x11/XConnection.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <vector>

namespace platform::x11 {

ServerPixmap::ServerPixmap(xcb_connection_t* c, QSize size) : m_size(size) {
    const xcb_screen_t& screen = x11::screen();
    m_id = xcb_generate_id(c);
    m_created = xcb_create_pixmap_checked(c, screen.root_depth, m_id, screen.root,
                                          uint16_t(size.width()), uint16_t(size.height()));
}

ServerPixmap::~ServerPixmap() {
    if (xcb_connection_t* c = x11::connectionOrNull()) {
        if (m_unchecked)
            xcb_discard_reply(c, m_created.sequence);
        xcb_free_pixmap(c, m_id);
        xcb_flush(c);
    }
}

bool ServerPixmap::made(xcb_connection_t* c) {
    if (m_unchecked) {
        m_unchecked = false;
        m_ok = !Error(xcb_request_check(c, m_created));
    }
    return m_ok;
}

ServerGC::ServerGC(xcb_connection_t* c, xcb_drawable_t on, uint32_t mask, const uint32_t* values)
    : m_id(xcb_generate_id(c)) {
    xcb_create_gc(c, m_id, on, mask, values);
}

ServerGC::~ServerGC() {
    if (xcb_connection_t* c = x11::connectionOrNull())
        xcb_free_gc(c, m_id);
}

bool damageUsable(xcb_connection_t* c) {
    static xcb_connection_t* asked = nullptr;
    static bool usable = false;
    if (asked == c)
        return usable;
    asked = c;
    usable = false;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damage || !damage->present || !xfixes || !xfixes->present)
        return false;
    // Both versions must be asked before either extension is used on this connection.
    const auto damageVersion = xcb_damage_query_version(c, 1, 1);
    const auto xfixesVersion =
        xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
    Reply<xcb_damage_query_version_reply_t> d(
        xcb_damage_query_version_reply(c, damageVersion, nullptr));
    Reply<xcb_xfixes_query_version_reply_t> x(
        xcb_xfixes_query_version_reply(c, xfixesVersion, nullptr));
    usable = d && x && x->major_version >= 2;
    return usable;
}

namespace {

// The pixel value of an RGB colour on the root's true-colour visual.
uint32_t pixelValue(QRgb colour) {
    const xcb_screen_t& screen = x11::screen();
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen.root_visual)
                continue;
            // Each 8-bit channel scaled to its mask.
            auto channel = [](uint32_t value8, uint32_t mask) -> uint32_t {
                if (!mask)
                    return 0;
                int shift = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                const uint32_t max = mask >> shift;
                return ((value8 * max + 127) / 255) << shift;
            };
            return channel(qRed(colour), v.data->red_mask) |
                   channel(qGreen(colour), v.data->green_mask) |
                   channel(qBlue(colour), v.data->blue_mask);
        }
    }
    return 0;
}

class X11FrozenScreen final : public FrozenScreen {
public:
    // Copies `area` of the screen (windows included) into `pixmap`; the copy runs in the
    // server while the program goes on. Where the server can say what is drawn on the
    // screen from then on, it is asked to keep count until the window is shown. Frozen
    // under the window (WhenShown), the copy waits for the window's show instead.
    X11FrozenScreen(std::unique_ptr<ServerPixmap> pixmap, const QRect& area, FreezeTime copy)
        : m_pixmap(std::move(pixmap)), m_area(area),
          m_copyWhenShown(copy == FreezeTime::WhenShown) {
        if (m_copyWhenShown)
            return;
        xcb_connection_t* c = x11::connection();
        if (damageUsable(c)) {
            m_drawn = xcb_generate_id(c);
            xcb_damage_create(c, m_drawn, x11::screen().root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            // A new count starts with the whole root: from the copy on, only what is drawn.
            xcb_damage_subtract(c, m_drawn, XCB_NONE, XCB_NONE);
        }
        copyScreen(c);
        xcb_flush(c);
    }
    ~X11FrozenScreen() override {
        if (xcb_connection_t* c = x11::connectionOrNull()) {
            if (m_copyAsked && m_unchecked)
                xcb_discard_reply(c, m_copied.sequence);
            if (m_drawn)
                xcb_damage_destroy(c, m_drawn);
        }
    }

    QSize size() const override { return m_pixmap->size(); }
    const QImage* content() const override { return nullptr; }

    bool showIn(QWindow& window) override {
        xcb_connection_t* c = x11::connection();
        if (m_copyWhenShown)
            requireMade(c);
        else
            requireCopied(c);
        m_window = xcb_window_t(window.winId());
        // Where the server counts what is drawn, the window comes onto the screen without
        // a background: it keeps the pixels under it, which are the picture but for what
        // has been drawn since the freeze (windowShown puts that right). The server paints
        // nothing then, where a background would cost a copy of the whole picture. Frozen
        // under the window, it has none until the picture is copied from under it.
        const bool none = m_drawn || m_copyWhenShown;
        const uint32_t background[] = {none ? uint32_t(XCB_BACK_PIXMAP_NONE) : m_pixmap->id()};
        xcb_change_window_attributes(c, m_window, XCB_CW_BACK_PIXMAP, background);
        const uint32_t red[] = {pixelValue(qRgb(255, 0, 0)), 0};
        const uint32_t white[] = {pixelValue(qRgb(255, 255, 255)), 0};
        constexpr uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES;
        m_red = std::make_unique<ServerGC>(c, m_window, mask, red);
        m_white = std::make_unique<ServerGC>(c, m_window, mask, white);
        m_echoes = std::make_unique<ShowEchoes>(window, netWmStateAtom(c));
        xcb_flush(c);
        return true;
    }

    void windowShown() override {
        if (m_copyWhenShown) {
            copyFromUnderTheWindow();
            return;
        }
        if (!m_window || !m_drawn)
            return;
        xcb_connection_t* c = x11::connection();
        // From now on the server restores any part of the window from the picture.
        const uint32_t background[] = {m_pixmap->id()};
        xcb_change_window_attributes(c, m_window, XCB_CW_BACK_PIXMAP, background);
        // What was drawn since the freeze, up to the window's map (requests run in order),
        // copied back from the picture through a clip of that region: no answer to wait for.
        const xcb_xfixes_region_t drawn = xcb_generate_id(c);
        xcb_xfixes_create_region(c, drawn, 0, nullptr);
        xcb_damage_subtract(c, m_drawn, XCB_NONE, drawn);
        const uint32_t noExposures[] = {0};
        ServerGC restore(c, m_window, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
        xcb_xfixes_set_gc_clip_region(c, restore.id(), drawn, 0, 0);
        xcb_copy_area(c, m_pixmap->id(), m_window, restore.id(), 0, 0, 0, 0,
                      uint16_t(size().width()), uint16_t(size().height()));
        xcb_xfixes_destroy_region(c, drawn);
        xcb_damage_destroy(c, m_drawn);
        m_drawn = 0;
        xcb_flush(c);
    }

    void drawPixels(const std::vector<QPoint>& points, QRgb colour) override {
        if (!m_window || points.empty())
            return;
        copyFromUnderTheWindow(); // never an outline pixel in the picture
        xcb_connection_t* c = x11::connection();
        const xcb_gcontext_t gc = (colour & 0xffffff) == 0xff0000 ? m_red->id() : m_white->id();
        const QRect bounds(QPoint(0, 0), size());
        // A few requests of moderate length rather than one that needs BIG-REQUESTS.
        constexpr std::size_t perRequest = 16384;
        std::vector<xcb_point_t> batch;
        batch.reserve(std::min(points.size(), perRequest));
        auto send = [&] {
            if (!batch.empty())
                xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, m_window, gc, uint32_t(batch.size()),
                               batch.data());
            batch.clear();
        };
        for (const QPoint& p : points) {
            if (!bounds.contains(p))
                continue;
            batch.push_back({int16_t(p.x()), int16_t(p.y())});
            if (batch.size() == perRequest)
                send();
        }
        send();
        xcb_flush(c);
    }

    void clearBand(const QRegion& area) override {
        if (!m_window)
            return;
        copyFromUnderTheWindow(); // the background that clearing shows
        xcb_connection_t* c = x11::connection();
        const QRect bounds(QPoint(0, 0), size());
        for (const QRect& rect : area) {
            const QRect r = rect & bounds;
            if (!r.isEmpty()) // a width or height of 0 would clear to the window's edge
                xcb_clear_area(c, 0, m_window, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                               uint16_t(r.height()));
        }
        xcb_flush(c);
    }

    QImage readBack(const QRect& rect) override {
        xcb_connection_t* c = x11::connection();
        requireCopied(c);
        QImage pixels;
        if (!rect.isEmpty())
            pixels = PicturePool::instance().take(c, rect.size());
        if (pixels.isNull()) {
            pixels = QImage(rect.size(), QImage::Format_RGB32);
            if (pixels.isNull() && !rect.isEmpty())
                throw EOutOfResources();
        }
        const QRect on = rect & QRect(QPoint(0, 0), size());
        if (on != rect)
            pixels.fill(Qt::black);
        if (on.isEmpty())
            return pixels;
        const ShmSegment* own = PicturePool::instance().segmentOf(pixels);
        if (own && on == rect && grabIntoSegment(c, m_pixmap->id(), rect, *own) == Grab::Done) {
            makeOpaque(pixels.bits(), size_t(pixels.sizeInBytes()));
            return pixels;
        }
        const PixelLayout layout = pixelLayout(c, x11::screen());
        if (grabArea(c, m_pixmap->id(), layout, on, pixels, on.topLeft() - rect.topLeft()) !=
            Grab::Done)
            throw Exception(QStringLiteral("Cannot read the frozen screen"));
        return pixels;
    }

private:
    void copyScreen(xcb_connection_t* c) {
        m_copyAsked = true;
        const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
        ServerGC copyGC(c, m_pixmap->id(), XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
                        values);
        m_copied = xcb_copy_area_checked(c, x11::screen().root, m_pixmap->id(), copyGC.id(),
                                         int16_t(m_area.x()), int16_t(m_area.y()), 0, 0,
                                         uint16_t(m_area.width()), uint16_t(m_area.height()));
    }

    // Frozen under the window: the screen's pixels, which the window holds, copied into
    // the picture (once, before anything is drawn on the window), and from then on the
    // window's background.
    void copyFromUnderTheWindow() {
        if (!m_copyWhenShown || m_copyAsked)
            return;
        xcb_connection_t* c = x11::connection();
        copyScreen(c);
        if (m_window) {
            const uint32_t background[] = {m_pixmap->id()};
            xcb_change_window_attributes(c, m_window, XCB_CW_BACK_PIXMAP, background);
        }
        xcb_flush(c);
    }

    [[noreturn]] static void throwNoRoom() {
        throw EOutOfResources(QStringLiteral("Cannot freeze the screen: the display server "
                                             "has no room for the picture"));
    }

    // Throws when the server could not make the picture's pixmap (out of memory, say).
    void requireMade(xcb_connection_t* c) {
        if (!m_pixmap->knownMade() && !m_pixmap->made(c))
            throwNoRoom();
    }

    // Throws when the server could not make the picture (out of memory, say).
    void requireCopied(xcb_connection_t* c) {
        copyFromUnderTheWindow();
        if (m_unchecked) {
            m_unchecked = false;
            if (m_pixmap->knownMade()) {
                // Made within the wait: a copy of the root into a pixmap of its depth
                // cannot fail, and the program need not wait for it to end.
                xcb_discard_reply(c, m_copied.sequence);
                m_ok = true;
            } else {
                const bool made = m_pixmap->made(c);
                const Error error(xcb_request_check(c, m_copied));
                m_ok = made && !error;
            }
        }
        if (!m_ok)
            throwNoRoom();
    }

    std::unique_ptr<ServerPixmap> m_pixmap;
    QRect m_area;
    bool m_copyWhenShown;
    bool m_copyAsked = false;
    xcb_void_cookie_t m_copied{};
    bool m_unchecked = true;
    bool m_ok = false;
    xcb_window_t m_window = 0;
    // Counts what is drawn on the screen from the freeze until the window is shown.
    xcb_damage_damage_t m_drawn = 0;
    std::unique_ptr<ServerGC> m_red;
    std::unique_ptr<ServerGC> m_white;
    // Two round trips fewer between the show and the map.
    std::unique_ptr<ShowEchoes> m_echoes;
};

} // namespace

std::unique_ptr<FrozenScreen> freezeInto(std::unique_ptr<ServerPixmap> pixmap, const QRect& area,
                                         FreezeTime copy) {
    return std::make_unique<X11FrozenScreen>(std::move(pixmap), area, copy);
}

} // namespace platform::x11
