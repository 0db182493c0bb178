#pragma once
// A screen with no display server behind it: it hands out one fixed picture. Lets the
// capture component, the overlay logic and the capture command be tested (and the
// program run) where the display server would add nothing.
#include "platform/screen/Screen.h"

#include <QImage>
#include <optional>
#include <vector>

namespace platform {

class NullScreen final : public Screen {
public:
    // The picture the screen shows, the active window's rectangle on it (none: no window
    // is active), and the monitors that show it, the primary first (none: one monitor
    // shows it all).
    explicit NullScreen(QImage picture, std::optional<QRect> activeWindow = std::nullopt,
                        std::vector<QRect> monitors = {});

    // The screen QUORBEL_SCREEN=null gives: the PNG named by QUORBEL_NULL_PICTURE, or a
    // fixed 640x480 pattern.
    static std::unique_ptr<Screen> fromEnvironment();

    QString name() const override { return QStringLiteral("null"); }
    QRect desktopRect() override { return m_picture.rect(); }
    QRect primaryScreenRect() override {
        return m_monitors.empty() ? m_picture.rect() : m_monitors.front();
    }
    std::vector<QRect> monitorRects() override {
        return m_monitors.empty() ? std::vector<QRect>{m_picture.rect()} : m_monitors;
    }
    std::optional<QRect> activeWindowRect() override { return m_activeWindow; }
    void grab(QImage& into, const QRect& area) override;
    void hideWindows(const std::vector<QWidget*>& windows) override;
    bool clipboardAccepted() override;

    // How many grabs have been made (tests).
    int grabCount() const { return m_grabs; }

private:
    QImage m_picture;
    std::optional<QRect> m_activeWindow;
    std::vector<QRect> m_monitors;
    int m_grabs = 0;
};

} // namespace platform
