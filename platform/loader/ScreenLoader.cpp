// Chooses the session's screen back end once, on first use. The only code that knows
// every back end: they know nothing of this choice.
#include "platform/core/Exceptions.h"
#include "platform/screen/NullScreen.h"
#include "platform/screen/Screen.h"
#include "platform/wayland/WaylandScreen.h"
#include "platform/x11/X11Screen.h"
#include "platform/x11/X11Session.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::unique_ptr<Screen>& current() {
    static std::unique_ptr<Screen> chosen;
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
    return x11::serverIsXwayland();
}

// The screen of a toolkit platform that shows nothing of the user's desktop (offscreen,
// minimal, vnc, ...): the program runs and shows its windows there, but a capture fails
// with what to do instead. A made-up picture would pass for a capture; the null back end
// is for tests, which ask for it by name.
class NoDesktopScreen final : public Screen {
public:
    explicit NoDesktopScreen(QString platform) : m_platform(std::move(platform)) {}

    QString name() const override { return QStringLiteral("none"); }
    QRect desktopRect() override { refuse(); }
    QRect primaryScreenRect() override { refuse(); }
    std::optional<QRect> activeWindowRect() override { refuse(); }
    void grab(QImage&, const QRect&) override { refuse(); }
    // A selection fails here, before its overlay would show the reason where nobody sees.
    void prepareFreeze() override { refuse(); }
    void hideWindows(const std::vector<QWidget*>& windows) override {
        for (QWidget* w : windows)
            w->hide();
    }
    // Never reached with a picture of this screen; the toolkit keeps what is set.
    bool clipboardAccepted() override { return true; }

private:
    [[noreturn]] void refuse() const {
        throw Exception(QStringLiteral("Cannot capture the screen on the \"%1\" platform: run "
                                       "Quorbel in an X11 or Wayland session")
                            .arg(m_platform));
    }

    QString m_platform;
};

std::unique_ptr<Screen> choose() {
    QString wanted = qEnvironmentVariable("QUORBEL_SCREEN");
    if (wanted.isEmpty()) {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            wanted = QStringLiteral("x11");
        else if (platform.startsWith(QLatin1String("wayland")))
            wanted = QStringLiteral("wayland");
        else
            return std::make_unique<NoDesktopScreen>(platform);
    }
    if (wanted == QLatin1String("x11")) {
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

Screen& screen() {
    std::unique_ptr<Screen>& chosen = current();
    if (!chosen)
        chosen = choose();
    return *chosen;
}

void setScreen(std::unique_ptr<Screen> replacement) {
    current() = std::move(replacement);
}

} // namespace platform
