/*
 * Filters the application's native events for one window: returning true keeps an event from Qt,
 * false lets it through. Configure and property events are held back only when they match the
 * window; its map or reparenting sets m_over, after which every event passes, though the filter
 * stays installed until destruction.
 */
#include "platform/x11/ShowEchoes.h"

#include "platform/x11/XConnection.h"

#include <QCoreApplication>
#include <QRect>
#include <qpa/qplatformwindow.h>

namespace platform::x11 {

ShowEchoes::ShowEchoes(QWindow& window, xcb_atom_t netWmState)
    : m_qwindow(&window), m_window(xcb_window_t(window.winId())), m_netWmState(netWmState) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ShowEchoes::~ShowEchoes() {
    // The filter may outlive the application object, and then there is nothing to remove it from.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool ShowEchoes::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (m_over || type != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Matched without the SendEvent bit: only what the server reports of itself.
    switch (event->response_type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        // Null once the window or its platform window is gone; with no geometry to compare, the
        // event passes.
        const QPlatformWindow* shown = m_qwindow ? m_qwindow->handle() : nullptr;
        return e->window == m_window && shown &&
               QRect(e->x, e->y, e->width, e->height) == shown->geometry();
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        return e->window == m_window && m_netWmState != XCB_NONE && e->atom == m_netWmState &&
               e->state == XCB_PROPERTY_NEW_VALUE;
    }
    case XCB_MAP_NOTIFY:
    case XCB_MAP_NOTIFY | 0x80: // the map of a window shown ahead, told as it comes into place
        // Reached only while m_over is false, so another window's map leaves it false and can't
        // undo an earlier true.
        m_over = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == m_window;
        return false;
    case XCB_REPARENT_NOTIFY:
        m_over = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == m_window;
        return false;
    default:
        return false;
    }
}

xcb_atom_t netWmStateAtom(xcb_connection_t* c) {
    static xcb_atom_t known = XCB_NONE;
    // XCB_NONE is not kept as an answer: the next call asks again.
    if (known == XCB_NONE)
        known = internAtom(c, "_NET_WM_STATE");
    return known;
}

} // namespace platform::x11
