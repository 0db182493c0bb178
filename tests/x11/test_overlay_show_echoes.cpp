// x-server: --screen 1280x720x24
// The overlay's show without a window manager: the echoes of Qt's own requests (its
// window's ConfigureNotify at the geometry Qt has, the PropertyNotify of the
// _NET_WM_STATE it wrote) are kept from Qt until the window is mapped, since Qt would
// answer each with a round trip; everything that tells Qt something new still reaches it.
#include "platform/x11/ShowEchoes.h"
#include "platform/x11/XConnection.h"
#include "tests/support/Peers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformwindow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using platform::x11::netWmStateAtom;
using platform::x11::ShowEchoes;
using testing_support::waitUntil;

namespace {

// The one rectangle behind both tests: the window gets it from Qt, the made-up ConfigureNotify
// events carry it in device pixels, and an event counts as an echo when it matches it. The two
// units agree only at a device ratio of 1.
constexpr QRect kGeometry(40, 30, 640, 360);

struct Seen {
    // Held without the sent-by-a-client bit, so it compares directly with the XCB_..._NOTIFY
    // constants.
    uint8_t type;
    xcb_window_t window;
    QRect geometry;  // ConfigureNotify
    xcb_atom_t atom; // PropertyNotify
};

// Records the events of one window that reach it. Filters installed later are asked
// first, so one installed before ShowEchoes sees what ShowEchoes lets through, and one
// installed after it sees everything.
class Recorder final : public QAbstractNativeEventFilter {
public:
    explicit Recorder(xcb_window_t window) : m_window(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Recorder() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The cast below holds for this message type alone.
        if (type != QByteArrayLiteral("xcb_generic_event_t"))
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client: 0x96 and 0x16 are both a ConfigureNotify
        // (22), and both are recorded.
        switch (e->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            // The window the event tells about, which need not be the one it was selected on (the
            // `event` field).
            if (c->window == m_window)
                events.push_back({XCB_CONFIGURE_NOTIFY, c->window,
                                  QRect(c->x, c->y, c->width, c->height), XCB_NONE});
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (p->window == m_window)
                events.push_back({XCB_PROPERTY_NOTIFY, p->window, QRect(), p->atom});
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (m->window == m_window)
                events.push_back({XCB_MAP_NOTIFY, m->window, QRect(), XCB_NONE});
            break;
        }
        default:
            break;
        }
        // Recording never stops an event: false hands it on to the next filter and at last to Qt.
        return false;
    }
    // The events before the window's MapNotify, and whether there was one.
    std::vector<Seen> beforeMap(bool* mapped) const {
        std::vector<Seen> before;
        *mapped = false;
        for (const Seen& s : events) {
            if (s.type == XCB_MAP_NOTIFY) {
                *mapped = true;
                // What follows the map is left out, since an echo may reach Qt from then on. With
                // no MapNotify recorded, the result is the whole list and `mapped` stays false.
                break;
            }
            before.push_back(s);
        }
        return before;
    }
    // In order of arrival; beforeMap relies on that.
    std::vector<Seen> events;

private:
    xcb_window_t m_window;
};

// A created but unmapped window: the platform window and its X id exist, so filters can be set up
// for that id before show() sends anything.
std::unique_ptr<QWindow> overlayLikeWindow() {
    auto window = std::make_unique<QWindow>();
    window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setModality(Qt::ApplicationModal);
    window->setGeometry(kGeometry);
    window->create();
    return window;
}

// An event as the server itself would report it, with the client bit clear. The fields not set
// here stay zero. Position and size are 16 bits wide in the protocol, which the small rectangles
// used here fit.
xcb_configure_notify_event_t configureNotify(xcb_window_t window, QRect rect) {
    xcb_configure_notify_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = e.window = window;
    e.x = int16_t(rect.x());
    e.y = int16_t(rect.y());
    e.width = uint16_t(rect.width());
    e.height = uint16_t(rect.height());
    return e;
}

// `state` tells a write (XCB_PROPERTY_NEW_VALUE) from a removal (XCB_PROPERTY_DELETE).
xcb_property_notify_event_t propertyNotify(xcb_window_t window, xcb_atom_t atom, uint8_t state) {
    xcb_property_notify_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_PROPERTY_NOTIFY;
    e.window = window;
    e.atom = atom;
    e.state = state;
    return e;
}

// Asks the filter directly, past the event loop and the server, so the window ids in these events
// need not exist. True means the event is withheld from Qt.
bool kept(ShowEchoes& echoes, void* event) {
    return echoes.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), event, nullptr);
}

TEST(OverlayShowEchoes, OnlyTheEchoesOfQtsOwnRequestsAreKept) {
    const auto window = overlayLikeWindow();
    ASSERT_EQ(window->handle()->geometry(), kGeometry) << "the test needs a device ratio of 1";
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t state = netWmStateAtom(platform::x11::connection());
    // With no atom, the property cases below would compare against nothing real.
    ASSERT_NE(state, xcb_atom_t(XCB_NONE));

    struct Case {
        const char* what;
        bool expectKept;
        // Feeds the filter one or more events and returns its answer to the last one.
        std::function<bool(ShowEchoes&)> send;
    };
    const std::vector<Case> cases = {
        {"ConfigureNotify at the geometry Qt has", true,
         [&](ShowEchoes& f) {
             auto e = configureNotify(id, kGeometry);
             return kept(f, &e);
         }},
        {"the same, sent by a client", false,
         [&](ShowEchoes& f) {
             auto e = configureNotify(id, kGeometry);
             // The only difference from the case above: geometry and window still match.
             e.response_type |= 0x80;
             return kept(f, &e);
         }},
        {"ConfigureNotify at another size", false,
         [&](ShowEchoes& f) {
             // One pixel wider, 641 by 360, at the same place.
             auto e = configureNotify(id, kGeometry.adjusted(0, 0, 1, 0));
             return kept(f, &e);
         }},
        {"ConfigureNotify at another place", false,
         [&](ShowEchoes& f) {
             auto e = configureNotify(id, kGeometry.translated(5, 0));
             return kept(f, &e);
         }},
        {"ConfigureNotify of another window", false,
         [&](ShowEchoes& f) {
             auto e = configureNotify(id + 1, kGeometry);
             return kept(f, &e);
         }},
        {"_NET_WM_STATE written", true,
         [&](ShowEchoes& f) {
             auto e = propertyNotify(id, state, XCB_PROPERTY_NEW_VALUE);
             return kept(f, &e);
         }},
        {"_NET_WM_STATE deleted", false,
         [&](ShowEchoes& f) {
             // Window and atom match; only the state differs from the kept case.
             auto e = propertyNotify(id, state, XCB_PROPERTY_DELETE);
             return kept(f, &e);
         }},
        {"another property written", false,
         [&](ShowEchoes& f) {
             auto e = propertyNotify(id, XCB_ATOM_WM_NAME, XCB_PROPERTY_NEW_VALUE);
             return kept(f, &e);
         }},
        {"after another window's map, the echo", true,
         [&](ShowEchoes& f) {
             xcb_map_notify_event_t m{};
             m.response_type = XCB_MAP_NOTIFY;
             m.event = m.window = id + 1;
             // The answer for this map does not matter, only that it leaves the keeping switched
             // on for our window.
             kept(f, &m);
             auto e = configureNotify(id, kGeometry);
             return kept(f, &e);
         }},
        {"after the window's map, the echo", false,
         [&](ShowEchoes& f) {
             xcb_map_notify_event_t m{};
             m.response_type = XCB_MAP_NOTIFY;
             m.event = m.window = id;
             // Our own map ends the keeping, so the same ConfigureNotify that was kept in the
             // first case now passes.
             EXPECT_FALSE(kept(f, &m)) << "the map itself reaches Qt";
             auto e = configureNotify(id, kGeometry);
             return kept(f, &e);
         }},
        {"after a reparenting (a window manager), _NET_WM_STATE written", false,
         [&](ShowEchoes& f) {
             xcb_reparent_notify_event_t r{};
             r.response_type = XCB_REPARENT_NOTIFY;
             r.event = r.window = id;
             // A window manager may write _NET_WM_STATE itself, so after a reparenting a write is
             // no longer surely Qt's own.
             EXPECT_FALSE(kept(f, &r));
             auto e = propertyNotify(id, state, XCB_PROPERTY_NEW_VALUE);
             return kept(f, &e);
         }},
    };
    for (const Case& c : cases) {
        // A new filter for each case, because a map or reparenting seen in one case changes the
        // answers that follow.
        ShowEchoes echoes(*window, state);
        EXPECT_EQ(c.send(echoes), c.expectKept) << c.what;
    }
}

// The real show on a server without a window manager: Qt's echoes come before the map
// and do not reach Qt; Qt still has the window where it is; a move after the map by
// another client reaches Qt.
TEST(OverlayShowEchoes, ARealShowKeepsTheEchoesAndQtStillKnowsWhereTheWindowIs) {
    const auto window = overlayLikeWindow();
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_connection_t* c = platform::x11::connection();
    const xcb_atom_t state = netWmStateAtom(c);
    // The order of these three is what the test rests on: built after the filter, this recorder
    // would be asked before it and would see the echoes too.
    Recorder reachingQt(id);
    auto echoes = std::make_unique<ShowEchoes>(*window, state);
    Recorder all(id);

    window->show();
    // The wait runs the event loop, which is what fills both recorders.
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    bool mapped = false;
    const std::vector<Seen> sent = all.beforeMap(&mapped);
    ASSERT_TRUE(mapped);
    // Counted from the recorder that sees everything; one echo of either kind is enough.
    int echoesSent = 0;
    for (const Seen& s : sent)
        if ((s.type == XCB_CONFIGURE_NOTIFY && s.geometry == kGeometry) ||
            (s.type == XCB_PROPERTY_NOTIFY && s.atom == state))
            ++echoesSent;
    EXPECT_GE(echoesSent, 1) << "Qt's show sent no echo to keep: the test shows nothing";
    for (const Seen& s : reachingQt.beforeMap(&mapped)) {
        EXPECT_FALSE(s.type == XCB_CONFIGURE_NOTIFY && s.geometry == kGeometry)
            << "the ConfigureNotify echo reached Qt";
        EXPECT_FALSE(s.type == XCB_PROPERTY_NOTIFY && s.atom == state)
            << "the _NET_WM_STATE echo reached Qt";
    }
    // Withholding the echoes must cost Qt nothing: both the platform window and the QWindow still
    // hold the requested rectangle.
    EXPECT_EQ(window->handle()->geometry(), kGeometry);
    EXPECT_EQ(window->geometry(), kGeometry);

    // Moved by another client after the map: Qt learns it.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    // xcb_connect does not return null on failure, so the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(other));
    // Values go in the order of the mask bits: x, then y.
    const uint32_t place[] = {200, 100};
    xcb_configure_window(other, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    // Requests wait in the connection's buffer until flushed; without this the move would not
    // reach the server and the wait below would run out.
    xcb_flush(other);
    EXPECT_TRUE(waitUntil([&] { return window->geometry().topLeft() == QPoint(200, 100); }))
        << "Qt has the window at " << window->geometry().x() << "," << window->geometry().y();
    xcb_disconnect(other);
    echoes.reset();
}

} // namespace
