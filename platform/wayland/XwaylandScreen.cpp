// The screen of an X11 program under Xwayland: its own grabs would see only X11 windows,
// so the pixels come from the desktop portal and everything else from the X11 back end.
#include "platform/wayland/WaylandScreen.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/PixelConversion.h"
#include "platform/wayland/Portal.h"

namespace platform::wayland {

namespace {

// An X11 screen whose pixels come from the portal.
class XwaylandScreen final : public Screen {
public:
    explicit XwaylandScreen(std::unique_ptr<Screen> x11) : m_x11(std::move(x11)) {}
    QString name() const override { return m_x11->name(); }
    QRect desktopRect() override { return m_x11->desktopRect(); }
    QRect primaryScreenRect() override { return m_x11->primaryScreenRect(); }
    std::optional<QRect> activeWindowRect() override { return m_x11->activeWindowRect(); }
    void grab(QImage& into, const QRect& area) override {
        if (area.isEmpty())
            return;
        requirePicture(into, area);
        const QImage desktop = portalScreenshot(/*interactive=*/false);
        const QRect shown(QPoint(0, 0), desktop.size());
        if (!shown.contains(area))
            into.fill(Qt::black);
        place(into, area, desktop, shown);
    }
    QMargins windowFrame(const QWidget& window) override { return m_x11->windowFrame(window); }
    void hideWindows(const std::vector<QWidget*>& windows) override { m_x11->hideWindows(windows); }
    void clipboardAboutToBeSet() override { m_x11->clipboardAboutToBeSet(); }
    bool clipboardAccepted() override { return m_x11->clipboardAccepted(); }

private:
    std::unique_ptr<Screen> m_x11;
};

} // namespace

std::unique_ptr<Screen> makeXwaylandScreen(std::unique_ptr<Screen> x11) {
    if (!portalScreenshotAvailable())
        throw Exception(QStringLiteral(
            "Quorbel runs as an X11 program on a Wayland desktop (Xwayland), where it cannot "
            "see the screen, and the desktop portal's Screenshot is not available: start it "
            "as a Wayland program (QT_QPA_PLATFORM=wayland)"));
    return std::make_unique<XwaylandScreen>(std::move(x11));
}

} // namespace platform::wayland
