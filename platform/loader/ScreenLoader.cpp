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

std::unique_ptr<Screen> choose() {
    QString wanted = qEnvironmentVariable("QUORBEL_SCREEN");
    if (wanted.isEmpty()) {
        const QString platform = QGuiApplication::platformName();
        wanted = platform == QLatin1String("xcb")       ? QStringLiteral("x11")
                 : platform == QLatin1String("wayland") ? QStringLiteral("wayland")
                                                        : QStringLiteral("null");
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
