// The Wayland back end of platform::Screen: the desktop's and the primary screen's
// rectangles from the outputs, the pixels from the compositor's screen copy or the
// desktop portal (on KWin: its own screenshot interface, where it lets the program), the
// active window from sway's IPC (else KWin's, else the portal's chooser), and
// hiding the program's windows. Rectangles are in device pixels (Output.h).
#include "platform/wayland/WaylandScreen.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/FrozenLayers.h"
#include "platform/wayland/KWinScreenShot.h"
#include "platform/wayland/PixelConversion.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/ScreenCopy.h"
#include "platform/wayland/SwayIpc.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <unistd.h>

#include <algorithm>

#include <utility>
#include <vector>

namespace platform::wayland {

namespace {

// The program's own process: its windows are never the active window.
qint64 ownPid() {
    return qint64(getpid());
}

class WaylandScreen final : public Screen {
public:
    explicit WaylandScreen(GrabPath path)
        : m_connection(std::make_unique<Connection>()), m_screencopy(*m_connection) {
        const bool screencopy = m_connection->hasScreencopy();
        if (path == GrabPath::Automatic) {
            path = screencopy                  ? GrabPath::Screencopy
                   : kwinScreenShotAvailable() ? GrabPath::KWin
                                               : GrabPath::Portal;
        }
        if (path == GrabPath::Screencopy && !screencopy)
            throw Exception(QStringLiteral("This Wayland compositor offers no screen copy "
                                           "(zwlr_screencopy_manager_v1)"));
        if (path == GrabPath::KWin && !kwinScreenShotAvailable())
            throw Exception(QStringLiteral("This desktop has no KWin screenshot interface "
                                           "(org.kde.KWin.ScreenShot2)"));
        if (path == GrabPath::Portal && !portalScreenshotAvailable())
            throw Exception(QStringLiteral(
                "This Wayland desktop lets no program read the screen: it has neither the "
                "compositor's screen copy nor the desktop portal's Screenshot"));
        m_path = path;
    }

    QString name() const override { return QStringLiteral("wayland"); }

    QRect desktopRect() override { return Layout(m_connection->outputs()).desktop(); }

    QRect primaryScreenRect() override {
        const std::vector<QRect> monitors = monitorRects();
        return monitors.empty() ? QRect() : monitors.front();
    }

    std::vector<QRect> monitorRects() override {
        const auto& outputs = m_connection->outputs();
        const Layout layout(outputs);
        std::vector<QRect> rects;
        for (const Output& o : outputs)
            rects.push_back(layout.placed(o));
        // The toolkit's primary screen first: its screens carry their output's place on
        // the layout.
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            for (size_t i = 0; i < outputs.size(); ++i) {
                if (outputs[i].position == primary->geometry().topLeft()) {
                    std::rotate(rects.begin(), rects.begin() + qsizetype(i),
                                rects.begin() + qsizetype(i) + 1);
                    break;
                }
            }
        }
        return rects;
    }

    std::optional<QRect> activeWindowRect() override {
        m_chosen = QImage();
        if (const std::optional<SwayIpc::Focus> focus = SwayIpc::focusedWindow()) {
            if (!focus->isWindow || focus->pid == ownPid())
                return std::nullopt; // the desktop itself, or a window of ours
            return Layout(m_connection->outputs()).toDevice(focus->rect);
        }
        // KWin hands out the active window's picture itself, frame and all. That picture
        // is what the following grab hands out.
        if (m_path == GrabPath::KWin) {
            KWinAnswer answer = kwinScreenShot(KWinCapture::ActiveWindow);
            if (answer.outcome == KWinAnswer::NoWindow)
                return std::nullopt;
            if (answer.outcome == KWinAnswer::Picture) {
                m_chosen = std::move(answer.picture);
                m_chosenArea = QRect(QPoint(0, 0), m_chosen.size());
                return m_chosenArea;
            }
            refusedByKWin();
        }
        // No compositor here tells which window is in front: the portal lets the user
        // pick it. Its picture is what the following grab hands out.
        if (!portalScreenshotAvailable())
            throw Exception(noActiveWindow());
        try {
            m_chosen = portalScreenshot(/*interactive=*/true);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception&) {
            throw Exception(noActiveWindow());
        }
        m_chosenArea = QRect(QPoint(0, 0), m_chosen.size());
        return m_chosenArea;
    }

    void grab(QImage& into, const QRect& area) override {
        if (area.isEmpty())
            return;
        requirePicture(into, area);
        if (!m_chosen.isNull()) {
            const QImage chosen = std::exchange(m_chosen, QImage());
            if (area == m_chosenArea) {
                place(into, area, chosen, m_chosenArea);
                return;
            }
        }
        if (m_path == GrabPath::KWin) {
            KWinAnswer answer = kwinScreenShot(KWinCapture::Workspace);
            if (answer.outcome == KWinAnswer::Picture) {
                const QRect shown(QPoint(0, 0), answer.picture.size());
                if (!shown.contains(area))
                    into.fill(Qt::black);
                place(into, area, answer.picture, shown);
                return;
            }
            refusedByKWin();
        }
        if (m_path == GrabPath::Portal) {
            const QImage desktop = portalScreenshot(/*interactive=*/false);
            const QRect shown(QPoint(0, 0), desktop.size());
            if (!shown.contains(area))
                into.fill(Qt::black);
            place(into, area, desktop, shown);
            return;
        }
        // Every output under the area, each copied whole (the compositor renders whole
        // outputs anyway); what no output covers is black.
        const Layout layout(m_connection->outputs());
        std::vector<std::pair<const Output*, QRect>> under;
        QRegion covered;
        for (const Output& o : m_connection->outputs()) {
            const QRect placed = layout.placed(o);
            if (placed.intersects(area)) {
                under.emplace_back(&o, placed);
                covered += placed.intersected(area);
            }
        }
        if (under.size() == 1 && covered == QRegion(area)) {
            m_screencopy.captureOutput(*under.front().first, under.front().second, into, area);
            return;
        }
        // Several pieces: put together aside, so that a failure leaves `into` as it was.
        QImage result(area.size(), QImage::Format_RGB32);
        if (result.isNull())
            throw EOutOfResources();
        result.fill(Qt::black);
        for (const auto& [output, placed] : under)
            m_screencopy.captureOutput(*output, placed, result, area);
        into = std::move(result);
    }

    // Held in the program, and shown unscaled on fractional outputs (FrozenLayers.h).
    std::unique_ptr<FrozenScreen> freezeInServer() override { return frozenWithLayers(freeze()); }

    void hideWindows(const std::vector<QWidget*>& windows) override {
        for (QWidget* w : windows)
            w->hide();
        // The toolkit destroyed the surfaces' roles on its connection; once the compositor
        // has answered a request sent after them, it has taken the windows off, and every
        // frame it renders from then on is without them.
        m_connection->toolkitRoundtrip();
        // And our own connection has heard what changed meanwhile (outputs, scales).
        m_connection->roundtrip();
    }

    bool clipboardAccepted() override {
        // The toolkit gets no answer to its request; a refusal shows only as the source
        // being cancelled later. What it knows is all there is.
        return true;
    }

private:
    // KWin lets only programs that its installed .desktop files list use the interface:
    // the portal, where there is one, serves the others, from now on.
    void refusedByKWin() {
        if (!portalScreenshotAvailable())
            throw Exception(QStringLiteral(
                "KWin does not let Quorbel read the screen (its installed quorbel.desktop "
                "must list org.kde.KWin.ScreenShot2), and the desktop portal's Screenshot is "
                "not available"));
        m_path = GrabPath::Portal;
    }

    static QString noActiveWindow() {
        return QStringLiteral("This desktop does not let programs find the active window");
    }

    std::unique_ptr<Connection> m_connection;
    ScreenCopy m_screencopy; // its buffer goes before the connection
    GrabPath m_path = GrabPath::Screencopy;
    QImage m_chosen; // the portal's picture of the window the user chose
    QRect m_chosenArea;
};

} // namespace

GrabPath grabPathFromEnvironment() {
    const QString wanted = qEnvironmentVariable("QUORBEL_WAYLAND_GRAB");
    if (wanted.isEmpty())
        return GrabPath::Automatic;
    if (wanted == QLatin1String("screencopy"))
        return GrabPath::Screencopy;
    if (wanted == QLatin1String("kwin"))
        return GrabPath::KWin;
    if (wanted == QLatin1String("portal"))
        return GrabPath::Portal;
    throw Exception(
        QStringLiteral(
            "Unknown Wayland grab \"%1\" (QUORBEL_WAYLAND_GRAB: screencopy, kwin or portal)")
            .arg(wanted));
}

std::unique_ptr<Screen> makeScreen(GrabPath path) {
    return std::make_unique<WaylandScreen>(path);
}

} // namespace platform::wayland
