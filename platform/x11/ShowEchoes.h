#pragma once
// Internal to platform/x11: keeps from Qt the echoes of its own requests as it shows a
// window, which it would otherwise answer with a round trip each.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/ShowEchoes.h is internal to the X11 back end"
#endif
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

namespace platform::x11 {

// Qt answers two events of a window it shows by asking the server: where the window is
// (on a ConfigureNotify) and what its _NET_WM_STATE holds (on a PropertyNotify). Shown
// without a window manager, both are the echoes of Qt's own requests: the geometry Qt has
// already, the states it has just written; the answers change nothing. The overlay waits
// for both before it is on the screen, so from its show until its map they are kept from
// Qt. Anything else passes: a ConfigureNotify with another geometry, one sent by a client,
// a deleted property; and a reparenting (a window manager took the window) ends it.
class ShowEchoes final : public QAbstractNativeEventFilter {
public:
    // Installed on the application at once, removed with the object.
    ShowEchoes(QWindow& window, xcb_atom_t netWmState);
    ~ShowEchoes() override;
    ShowEchoes(const ShowEchoes&) = delete;
    ShowEchoes& operator=(const ShowEchoes&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    QPointer<QWindow> m_qwindow;
    xcb_window_t m_window;
    xcb_atom_t m_netWmState;
    bool m_over = false;
};

// The _NET_WM_STATE atom: asked once (a round trip), best within the wait before the
// overlay.
xcb_atom_t netWmStateAtom(xcb_connection_t* c);

} // namespace platform::x11
