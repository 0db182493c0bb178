#include "platform/x11/ParkedWindow.h"

#include "platform/x11/XConnection.h"

#include <QCoreApplication>
#include <qpa/qplatformwindow.h>

#include <algorithm>
#include <cstring>

namespace platform::x11 {

namespace {

// The XInput extension's Enter event (XI 2), and where its event window lies in it.
constexpr uint16_t kXIEnter = 7;
constexpr std::size_t kXIEnterWindowOffset = 24;

uint8_t xinputOpcode(xcb_connection_t* c) {
    static constexpr char name[] = "XInputExtension";
    Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        c, xcb_query_extension(c, uint16_t(sizeof name - 1), name), nullptr));
    return reply && reply->present ? reply->major_opcode : 0;
}

} // namespace

X11ParkedWindow::X11ParkedWindow(QWindow& window)
    : m_qwindow(&window), m_window(xcb_window_t(window.winId())) {
    xcb_connection_t* c = connection();
    m_xinput = xinputOpcode(c);
    // Left of the root by the window's own width: no pixel of it on any monitor.
    const QRect place = placeOfQt();
    m_park = QPoint(std::max(-32768, -place.width() - 64), 0);
    const uint32_t values[] = {uint32_t(int32_t(m_park.x())), uint32_t(int32_t(m_park.y()))};
    xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ParkedWindow::~X11ParkedWindow() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

QRect X11ParkedWindow::placeOfQt() const {
    const QPlatformWindow* handle = m_qwindow ? m_qwindow->handle() : nullptr;
    return handle ? handle->geometry() : QRect();
}

void X11ParkedWindow::unpark() {
    if (m_unparked)
        return;
    m_unparked = true;
    xcb_connection_t* c = connection();
    const QRect place = placeOfQt();
    // Moved and sized in one request, above every other window.
    const uint32_t values[] = {uint32_t(int32_t(place.x())), uint32_t(int32_t(place.y())),
                               uint32_t(std::max(1, place.width())),
                               uint32_t(std::max(1, place.height())), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, m_window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    if (m_mapKept) {
        // The map kept from Qt, told now: the server hands it to the window's own client.
        xcb_map_notify_event_t map{};
        map.response_type = XCB_MAP_NOTIFY;
        map.event = m_window;
        map.window = m_window;
        map.override_redirect = 1;
        xcb_send_event(c, 0, m_window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&map));
    }
    xcb_flush(c);
}

void X11ParkedWindow::release() {
    if (m_unparked)
        return;
    m_unparked = true; // nothing more kept from Qt: it saw the window mapped nowhere
    m_echoKept = m_enterKept = true;
    xcb_connection_t* c = connection();
    const QRect place = placeOfQt();
    const uint32_t values[] = {uint32_t(int32_t(place.x())), uint32_t(int32_t(place.y()))};
    xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(c);
}

bool X11ParkedWindow::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Matched without the SendEvent bit: only what the server reports of itself.
    switch (event->response_type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (e->window != m_window)
            return false;
        const QRect place = placeOfQt();
        const QRect reported(e->x, e->y, e->width, e->height);
        if (!m_unparked)
            return reported.topLeft() == m_park;
        if (m_echoKept || reported != place)
            return false;
        m_echoKept = true;
        return true;
    }
    case XCB_MAP_NOTIFY:
        // Mapped beyond the edge: Qt would count the window as shown, and activate it if
        // it is modal, taking the focus from the user's window within the wait. It hears
        // of the map as the window comes to its place (unpark).
        if (m_unparked ||
            reinterpret_cast<const xcb_map_notify_event_t*>(event)->window != m_window)
            return false;
        m_mapKept = true;
        return true;
    case XCB_GE_GENERIC: {
        const auto* e = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (!m_unparked || m_enterKept || !m_xinput || e->extension != m_xinput ||
            e->event_type != kXIEnter)
            return false;
        // Still in the event's first 32 bytes: where libxcb leaves it.
        xcb_window_t into = 0;
        std::memcpy(&into, reinterpret_cast<const char*>(event) + kXIEnterWindowOffset,
                    sizeof into);
        m_enterKept = into == m_window;
        return m_enterKept;
    }
    default:
        return false;
    }
}

} // namespace platform::x11
