#pragma once
// Internal to platform/x11: a top-level window mapped beyond the screen's edge ahead of
// its show, so that the show is one move of a window the server already has on the
// screen, with nothing for the toolkit to do or ask.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/ParkedWindow.h is internal to the X11 back end"
#endif
#include "platform/screen/Screen.h"

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>

namespace platform::x11 {

// Qt keeps the window's place as it set it and never hears of the park: the server's
// reports of the park's move and map are kept from it (Qt would take the park for the
// window's place, and activate a modal window as it maps; it hears of the map as the
// window comes to its place), and so are the two it would answer with round trips after
// the show: the echo
// of the move back to Qt's own place (Qt asks where the window is) and the pointer
// entering the window (Qt asks every scrolling device for its valuators).
class X11ParkedWindow final : public ParkedWindow, public QAbstractNativeEventFilter {
public:
    // `window` is made and not yet shown; the caller shows it next.
    explicit X11ParkedWindow(QWindow& window);
    ~X11ParkedWindow() override;
    X11ParkedWindow(const X11ParkedWindow&) = delete;
    X11ParkedWindow& operator=(const X11ParkedWindow&) = delete;

    void unpark() override;
    void release() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    QRect placeOfQt() const;

    QPointer<QWindow> m_qwindow;
    xcb_window_t m_window;
    QPoint m_park;
    uint8_t m_xinput = 0; // the XInput extension's major opcode; 0 without it
    bool m_unparked = false;
    bool m_mapKept = false;
    bool m_echoKept = false;
    bool m_enterKept = false;
};

} // namespace platform::x11
