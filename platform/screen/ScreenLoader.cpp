// Chooses the session's screen back end once, on first use.
#include "platform/core/Exceptions.h"
#include "platform/screen/NullScreen.h"
#include "platform/screen/Screen.h"
#include "platform/wayland/WaylandScreen.h"
#include "platform/x11/X11Screen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Holds the one back end that screen() and setScreen() share. The reference may be to a null
// pointer: before the first choice, after setScreen(nullptr), or once the application's shutdown
// has reset it.
std::unique_ptr<Screen>& current() {
    static std::unique_ptr<Screen> chosen;
    // Registers the cleanup once. The routine calls current() only when it runs later, so this
    // static's initialization is not re-entered, and it captures nothing because qAddPostRoutine
    // takes a plain function pointer.
    static const bool registered = [] {
        // Gone before the toolkit closes the connections a back end speaks on.
        qAddPostRoutine([] { current().reset(); });
        return true;
    }();
    (void)registered;
    return chosen;
}

// An X server that is Xwayland shows X11 windows only: the Wayland windows beside them
// are missing from its pictures. Told by the session (a Wayland display is named) or by
// the server itself.
bool runsUnderXwayland() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    auto* native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = native ? native->connection() : nullptr;
    if (!c)
        return false;
    // The X request takes a counted string, so the length leaves out the terminating zero: 9 bytes
    // in the array, 8 sent.
    static constexpr char name[] = "XWAYLAND";
    // Waits for the server's answer. The reply is null on an error and otherwise belongs to the
    // caller, so `present` is read before the free.
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// QUORBEL_SCREEN wins over the toolkit's platform and is compared exactly: "X11" matches nothing
// and ends in the exception.
std::unique_ptr<Screen> choose() {
    QString wanted = qEnvironmentVariable("QUORBEL_SCREEN");
    if (wanted.isEmpty()) {
        const QString platform = QGuiApplication::platformName();
        wanted = platform == QLatin1String("xcb")       ? QStringLiteral("x11")
                 : platform == QLatin1String("wayland") ? QStringLiteral("wayland")
                                                        : QStringLiteral("null");
    }
    if (wanted == QLatin1String("x11")) {
        // Even a forced "x11" is wrapped when the session has a Wayland display. The wrapper takes
        // ownership of the X11 back end.
        std::unique_ptr<Screen> x11 = x11::makeScreen();
        if (runsUnderXwayland())
            return wayland::makeXwaylandScreen(std::move(x11));
        return x11;
    }
    if (wanted == QLatin1String("wayland"))
        return wayland::makeScreen();
    if (wanted == QLatin1String("null"))
        return NullScreen::fromEnvironment();
    throw Exception(QStringLiteral("Unknown screen back end \"%1\" (QUORBEL_SCREEN: x11, "
                                   "wayland or null)")
                        .arg(wanted));
}

} // namespace

// If choose() throws, nothing is stored and the next call tries again. The reference holds only
// until setScreen() or the application's shutdown destroys the back end.
Screen& screen() {
    std::unique_ptr<Screen>& chosen = current();
    if (!chosen)
        chosen = choose();
    return *chosen;
}

void setScreen(std::unique_ptr<Screen> replacement) {
    current() = std::move(replacement);
}

QImage Screen::freeze() {
    const QRect area = primaryScreenRect();
    QImage picture(area.size(), QImage::Format_RGB32);
    // An empty area also gives a null image, and that is no error; only a null image for a real
    // size means the memory ran out.
    if (picture.isNull() && !area.isEmpty())
        throw EOutOfResources();
    grab(picture, area);
    return picture;
}

// Both rectangles have inclusive edges, so plain differences give the widths. A frame at 100,100
// of 808x634 around an inside at 104,130 of 800x600 gives left 4, top 30, right 907-903=4 and
// bottom 733-729=4.
QMargins Screen::windowFrame(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                    frame.right() - inside.right(), frame.bottom() - inside.bottom());
}

namespace {

// The frozen picture kept in the program: the window paints itself from content().
class ClientFrozenScreen final : public FrozenScreen {
public:
    // Both images share one pixel buffer until the first scanLine() on m_content detaches it, so
    // drawing leaves m_picture untouched. The pixel code below counts on 4 bytes per pixel.
    explicit ClientFrozenScreen(QImage picture) : m_picture(picture), m_content(picture) {}

    QSize size() const override { return m_picture.size(); }
    bool showIn(QWindow&) override { return false; }
    const QImage* content() const override { return &m_content; }

    void drawPixels(const std::vector<QPoint>& points, QRgb colour) override {
        const QRect bounds = m_content.rect();
        for (const QPoint& p : points)
            if (bounds.contains(p))
                reinterpret_cast<QRgb*>(m_content.scanLine(p.y()))[p.x()] = colour;
    }

    void clearBand(const QRegion& area) override {
        const QRect bounds = m_content.rect() & m_picture.rect();
        for (const QRect& rect : area) {
            // Clipped because scanLine() and memcpy check no bounds. A rectangle from x=10, 5
            // wide, copies bytes 40 to 59 of each row.
            const QRect r = rect & bounds;
            if (r.isEmpty())
                continue;
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(m_content.scanLine(y) + r.left() * 4,
                            m_picture.constScanLine(y) + r.left() * 4, std::size_t(r.width()) * 4);
        }
    }

    QImage readBack(const QRect& rect) override {
        QImage pixels(rect.size(), QImage::Format_RGB32);
        if (pixels.isNull() && !rect.isEmpty())
            throw EOutOfResources();
        pixels.fill(Qt::black);
        // Only the part on the picture is copied, shifted to its place in the result. For x=-10
        // and width 30 on a wide picture, 20 pixels go in at byte offset 40, and the first 10
        // columns stay black.
        const QRect on = rect & m_picture.rect();
        for (int y = on.top(); y <= on.bottom(); ++y)
            std::memcpy(pixels.scanLine(y - rect.top()) + (on.left() - rect.left()) * 4,
                        m_picture.constScanLine(y) + on.left() * 4, std::size_t(on.width()) * 4);
        return pixels;
    }

private:
    QImage m_picture;
    QImage m_content; // the picture with the outline drawn into it
};

} // namespace

std::unique_ptr<FrozenScreen> Screen::freezeInServer() {
    return std::make_unique<ClientFrozenScreen>(freeze());
}

std::unique_ptr<FrozenScreen> frozenPicture(QImage picture) {
    return std::make_unique<ClientFrozenScreen>(std::move(picture));
}

QImage Screen::newPicture(const QSize& size) {
    QImage picture(size, QImage::Format_RGB32);
    if (picture.isNull() && !size.isEmpty())
        throw EOutOfResources();
    // Every page touched now, not during the grab.
    if (!size.isEmpty())
        std::memset(picture.bits(), 0, std::size_t(picture.sizeInBytes()));
    return picture;
}

// This default does all the waiting in hideWindows(), so the returned call has nothing left to
// wait for.
std::function<void()> Screen::beginHideWindows(const std::vector<QWidget*>& windows) {
    hideWindows(windows);
    return [] {};
}

void blockingSleepUntil(std::chrono::steady_clock::time_point until) {
    std::this_thread::sleep_until(until);
}

void blockingSleep(int milliseconds) {
    // A negative delay waits nothing, like a zero one.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
