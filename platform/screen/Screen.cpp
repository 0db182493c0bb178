// What every back end shares: the defaults of the Screen interface, the frozen picture
// kept in the program, and the blocking sleep. Which back end serves the session is
// chosen elsewhere (platform/loader), so this library knows none of them.
#include "platform/screen/Screen.h"
#include "platform/core/Exceptions.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

QImage Screen::freeze() {
    const QRect area = desktopRect();
    QImage picture(area.size(), QImage::Format_RGB32);
    if (picture.isNull() && !area.isEmpty())
        throw EOutOfResources();
    grab(picture, area);
    return picture;
}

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

std::function<bool()> Screen::beginGrabKeyboard(QWindow& window) {
    const bool grabbed = window.setKeyboardGrabEnabled(true);
    return [grabbed] { return grabbed; };
}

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
