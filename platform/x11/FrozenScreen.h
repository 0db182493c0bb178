#pragma once
// Internal to platform/x11: the frozen screen in the server. A pixmap holds the picture,
// and as the background of the overlay's window the server shows it (and restores any
// part of it) by itself. The program draws the outline pixels on the window and clears
// them again; what it reads back comes from the pixmap, so it is the frozen picture and
// never an outline pixel.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/FrozenScreen.h is internal to the X11 back end"
#endif
#include "platform/screen/Screen.h"

#include <QRect>
#include <QSize>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

namespace platform::x11 {

// A pixmap of the root's depth, freed with its owner.
class ServerPixmap {
public:
    ServerPixmap(xcb_connection_t* c, QSize size);
    ~ServerPixmap();
    ServerPixmap(const ServerPixmap&) = delete;
    ServerPixmap& operator=(const ServerPixmap&) = delete;

    xcb_pixmap_t id() const { return m_id; }
    QSize size() const { return m_size; }

    // Whether the server made it (asks once; a round trip).
    bool made(xcb_connection_t* c);
    // Whether it was asked already and made.
    bool knownMade() const { return !m_unchecked && m_ok; }

private:
    xcb_pixmap_t m_id = 0;
    QSize m_size;
    xcb_void_cookie_t m_created{};
    bool m_unchecked = true;
    bool m_ok = false;
};

// A graphics context, freed with its owner.
class ServerGC {
public:
    ServerGC(xcb_connection_t* c, xcb_drawable_t on, uint32_t mask, const uint32_t* values);
    ~ServerGC();
    ServerGC(const ServerGC&) = delete;
    ServerGC& operator=(const ServerGC&) = delete;
    xcb_gcontext_t id() const { return m_id; }

private:
    xcb_gcontext_t m_id;
};

// Whether the server can tell what is drawn on the screen (DAMAGE, with XFixes regions):
// asked once per connection, best within the wait before the overlay.
bool damageUsable(xcb_connection_t* c);

// When the screen's pixels are copied into the picture: at the freeze, or where a
// window of the program's holds them still on the screen (Screen::freezeUnder), at the
// window's show or the picture's first use, so that the copy does not hold up the
// requests the show waits for.
enum class FreezeTime { Now, WhenShown };

// The screen's `area` frozen in `pixmap` (of the area's size): the server copies it
// (windows included) while the program goes on.
std::unique_ptr<FrozenScreen> freezeInto(std::unique_ptr<ServerPixmap> pixmap, const QRect& area,
                                         FreezeTime copy);

} // namespace platform::x11
