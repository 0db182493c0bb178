/*
 * Predicts which display the toolkit will use and probes it, returning text for the first obstacle
 * found and nullopt otherwise. A platform named by argument, or else by environment, decides
 * alone. With none named, a reachable X display or an existing Wayland socket is enough. X is
 * probed through displayReachable, Wayland just by looking for its socket file.
 */
#include "platform/loader/DisplayCheck.h"

#include "platform/x11/X11Session.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace platform {

namespace {

// The value of the toolkit's option `name` ("-platform" or "--platform"), if given.
QByteArray toolkitOption(int argc, char* argv[], const char* name) {
    // The value is the next argument, so the last one is not examined: a name without a value
    // counts as absent.
    for (int i = 1; i + 1 < argc; ++i) {
        const char* arg = argv[i];
        // Skipping one dash lets "--display" match "-display".
        if (arg[0] == '-' && arg[1] == '-')
            ++arg;
        if (std::strcmp(arg, name) == 0)
            return QByteArray(argv[i + 1]);
    }
    return {};
}

bool waylandSocketExists(const QByteArray& name) {
    // An unset name means Wayland's default, wayland-0. A relative name is looked up in the
    // runtime directory: wayland-1 with /run/user/1000 gives /run/user/1000/wayland-1.
    const QString display = QString::fromLocal8Bit(name.isEmpty() ? "wayland-0" : name);
    const QString path = QDir::isAbsolutePath(display)
                             ? display
                             : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display;
    return QFileInfo(path).exists();
}

std::optional<QString> x11Problem(const QByteArray& display) {
    if (display.isEmpty())
        return QStringLiteral("Cannot connect to a display: DISPLAY is not set");
    if (!x11::displayReachable(display))
        return QStringLiteral("Cannot connect to the X display \"%1\"")
            .arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

std::optional<QString> waylandProblem(const QByteArray& display) {
    if (!waylandSocketExists(display))
        return QStringLiteral("Cannot connect to the Wayland display \"%1\"")
            .arg(QString::fromLocal8Bit(display.isEmpty() ? "wayland-0" : display));
    return std::nullopt;
}

} // namespace

std::optional<QString> displayProblem(int argc, char* argv[]) {
    QByteArray platform = toolkitOption(argc, argv, "-platform");
    if (platform.isEmpty())
        platform = qgetenv("QT_QPA_PLATFORM");
    QByteArray xDisplay = toolkitOption(argc, argv, "-display");
    if (xDisplay.isEmpty())
        xDisplay = qgetenv("DISPLAY");
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");

    if (!platform.isEmpty()) {
        // The first choice of a list such as "wayland;xcb", without its options.
        const QByteArray first = platform.split(';').first().split(':').first();
        if (platform.contains(';'))
            return std::nullopt; // the toolkit falls back by itself
        if (first == "xcb")
            return x11Problem(xDisplay);
        if (first.startsWith("wayland"))
            return waylandProblem(waylandDisplay);
        return std::nullopt; // offscreen, vnc, ...: nothing to connect to here
    }
    if (!xDisplay.isEmpty() && x11::displayReachable(xDisplay))
        return std::nullopt;
    if (!waylandDisplay.isEmpty() && waylandSocketExists(waylandDisplay))
        return std::nullopt;
    if (xDisplay.isEmpty() && waylandDisplay.isEmpty())
        return QStringLiteral(
            "Cannot connect to a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    // What is named has failed by now. X is reported first even when both failed, and it is probed
    // again, so a server that came up meanwhile gives nullopt.
    if (!xDisplay.isEmpty())
        return x11Problem(xDisplay);
    return waylandProblem(waylandDisplay);
}

} // namespace platform
