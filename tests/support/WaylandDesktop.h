#pragma once
// The private headless Wayland desktop of tests/support/with-wayland.sh, as tests use
// it: which desktop it is (QUORBEL_TEST_DESKTOP), its windows (sway's tree and commands,
// KWin's scripts, GNOME Shell's test extension), known pixels on the whole screen, the
// desktop's own picture of the screen (grim on sway, KWin's ScreenShot2, GNOME Shell's
// own), the pointer and keyboard of its input peer,
// a window of another program with known pixels, the real quorbel binary as a window
// program and one command-line run of it.
#include "tests/support/EndToEnd.h"
#include "tests/support/GnomeDesktop.h"
#include "tests/support/KWinDesktop.h"
#include "tests/support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace testing_support {

enum class Desktop { Sway, KWin, Gnome, Weston };

// The desktop the test runs on (with-wayland.sh --desktop); sway when none is named.
inline Desktop testDesktop() {
    const QString name = qEnvironmentVariable("QUORBEL_TEST_DESKTOP");
    if (name == QLatin1String("kwin"))
        return Desktop::KWin;
    if (name == QLatin1String("gnome"))
        return Desktop::Gnome;
    if (name == QLatin1String("weston"))
        return Desktop::Weston;
    return Desktop::Sway;
}

inline bool swaymsg(const QStringList& args) {
    return runCommand("swaymsg", args).ok();
}

// The window (a view) of process `pid` that sway shows, with its border; empty if none.
inline std::optional<QRect> swayWindowOf(qint64 pid) {
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_tree"});
    std::function<std::optional<QRect>(const QJsonObject&)> find =
        [&](const QJsonObject& node) -> std::optional<QRect> {
        if (qint64(node.value("pid").toDouble()) == pid && node.value("visible").toBool()) {
            const QJsonObject r = node.value("rect").toObject();
            return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                         r.value("height").toInt());
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                if (auto found = find(child.toObject()))
                    return found;
        return std::nullopt;
    };
    return r.ok() ? find(QJsonDocument::fromJson(r.out).object()) : std::nullopt;
}

// Every window of process `pid` that sway shows, with its border. `placedOnly`: only those
// sway has put on the screen where it says they are. Sway reports a window's `rect` from
// the state it is moving the window to, but its border from the state it shows: a window
// not shown there yet has none at all ("none", 0 pixels wide), and sway hands it pointer
// positions as if it still stood at the layout's origin.
inline QList<QRect> swayWindowsOf(qint64 pid, bool placedOnly = false) {
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_tree"});
    QList<QRect> found;
    std::function<void(const QJsonObject&)> collect = [&](const QJsonObject& node) {
        const bool placed = node.value("border").toString() != QLatin1String("none") ||
                            node.value("current_border_width").toInt() > 0;
        if (qint64(node.value("pid").toDouble()) == pid && node.value("visible").toBool() &&
            (placed || !placedOnly)) {
            const QJsonObject r = node.value("rect").toObject();
            found << QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                           r.value("height").toInt());
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                collect(child.toObject());
    };
    if (r.ok())
        collect(QJsonDocument::fromJson(r.out).object());
    return found;
}

// The pid of the focused window; 0 when the focus is on no window.
inline qint64 swayFocusedPid() {
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_tree"});
    std::function<qint64(const QJsonObject&)> find = [&](const QJsonObject& node) -> qint64 {
        if (node.value("focused").toBool())
            return qint64(node.value("pid").toDouble());
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                if (const qint64 pid = find(child.toObject()))
                    return pid;
        return 0;
    };
    return r.ok() ? find(QJsonDocument::fromJson(r.out).object()) : 0;
}

// The screen as grim sees it (`area` in layout pixels, the whole output when empty).
inline QImage grimPicture(const QRect& area = {}) {
    QStringList args = {"-t", "ppm"};
    if (!area.isEmpty())
        args << "-g"
             << QStringLiteral("%1,%2 %3x%4")
                    .arg(area.x())
                    .arg(area.y())
                    .arg(area.width())
                    .arg(area.height());
    args << "-";
    const CommandResult r = runCommand("grim", args);
    return r.ok() ? QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB32) : QImage();
}

// The window of process `pid` that the desktop shows: its own surface, in layout pixels
// (on sway with its border, which the tests' sway draws none of). Empty if none.
inline std::optional<QRect> windowOf(qint64 pid) {
    switch (testDesktop()) {
    case Desktop::Sway:
        return swayWindowOf(pid);
    case Desktop::KWin:
        for (const kwin::Window& w : kwin::windows())
            if (w.pid == pid)
                return w.client;
        return std::nullopt;
    case Desktop::Gnome:
        // GNOME frames no Wayland program's window (and the tests' Qt draws no title bar
        // of its own there): the frame is the surface. A window the shell is still showing
        // does not yet take the input meant for it.
        for (const gnome::Window& w : gnome::windows())
            if (w.pid == pid && w.visible && w.settled)
                return w.frame;
        return std::nullopt;
    case Desktop::Weston:
        break;
    }
    return std::nullopt;
}

// The process of the focused window; 0 when the focus is on no window.
inline qint64 focusedPid() {
    switch (testDesktop()) {
    case Desktop::Sway:
        return swayFocusedPid();
    case Desktop::KWin:
        for (const kwin::Window& w : kwin::windows())
            if (w.active)
                return w.pid;
        return 0;
    case Desktop::Gnome:
        return gnome::focusedWindow().value_or(gnome::Window()).pid;
    case Desktop::Weston:
        break;
    }
    return 0;
}

// Moves the window of process `pid` so that it starts at `at` (layout pixels, on any
// output), as a user would drag it: a Wayland program cannot place its own windows.
inline bool placeWindow(qint64 pid, const QPoint& at) {
    switch (testDesktop()) {
    case Desktop::Sway:
        return swaymsg({QStringLiteral("[pid=%1]").arg(pid), "move", "absolute", "position",
                        QString::number(at.x()), QString::number(at.y())});
    case Desktop::KWin:
        return kwin::place(pid, at);
    case Desktop::Gnome:
        return gnome::place(pid, at);
    case Desktop::Weston:
        break;
    }
    return false;
}

// The desktop's own picture of the screen (`area` in layout pixels, the whole output when
// empty), taken apart from the program under test: grim on sway, KWin's ScreenShot2 and
// GNOME Shell's own (no pointer). Null where the desktop gives none.
inline QImage desktopPicture(const QRect& area = {}) {
    switch (testDesktop()) {
    case Desktop::Sway:
        return grimPicture(area);
    case Desktop::KWin:
        return kwin::screenshot(area);
    case Desktop::Gnome:
        return gnome::screenshot(area);
    case Desktop::Weston:
        break;
    }
    return {};
}

// Another program's window showing `picture` (device pixels) at buffer scale `scale`
// (tests/support/peers/KnownWindow.cpp); its logical size is the picture's / scale. With
// `fullScreen`, it asks to cover the output (the picture then has the output's size).
// The desktop focuses it when it appears. Killed with this object.
class KnownWindow {
public:
    KnownWindow(const QImage& picture, int scale, bool fullScreen = false) {
        QFile file(m_dir.path() + QStringLiteral("/picture.ppm"));
        if (!file.open(QIODevice::WriteOnly) || file.write(toPpm(picture)) < 0)
            return;
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {file.fileName(), QString::number(scale)};
        if (fullScreen)
            args << QStringLiteral("fullscreen");
        m_process.start(qEnvironmentVariable("QUORBEL_KNOWN_WINDOW"), args);
    }
    ~KnownWindow() {
        m_process.kill();
        m_process.waitForFinished();
    }
    KnownWindow(const KnownWindow&) = delete;
    KnownWindow& operator=(const KnownWindow&) = delete;

    qint64 pid() const { return m_process.processId(); }

    // Once it shows and has the focus, moved to `at` (layout pixels): true when the
    // desktop says it is there and focused.
    bool focusedAt(const QPoint& at) {
        if (!m_process.waitForStarted() || !waitUntil([&] { return focusedPid() == pid(); }, 20000))
            return false;
        return waitUntil([&] {
            if (windowOf(pid()).value_or(QRect()).topLeft() == at)
                return true;
            placeWindow(pid(), at);
            return false;
        });
    }

    // Its rectangle on the layout (logical pixels), as the desktop has it.
    QRect rect() const { return windowOf(pid()).value_or(QRect()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Shows `picture` (the output's size) on the whole screen, pixel for pixel, under every
// other window: sway's background of HEADLESS-1; elsewhere (no wallpaper without the
// desktop's shell) a full-screen window of another program. True once the desktop's own
// picture of the screen is `picture`.
class Background {
public:
    bool show(const QImage& picture) {
        if (testDesktop() != Desktop::Sway) {
            m_window.reset(); // the last one goes first: one full-screen window at a time
            m_window = std::make_unique<KnownWindow>(picture, 1, /*fullScreen=*/true);
            return waitUntil([&] { return desktopPicture() == picture; }, 20000);
        }
        // The file must be readable by the compositor's own user.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
        const QString file = m_dir.path() + QStringLiteral("/background%1.png").arg(++m_count);
        if (!picture.save(file, "PNG"))
            return false;
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        if (!swaymsg({"output", "HEADLESS-1", "bg", file, "fill"}))
            return false;
        return waitUntil([&] { return grimPicture() == picture; }, 20000);
    }

    // The process showing it where that is a window; 0 on sway.
    qint64 pid() const { return m_window ? m_window->pid() : 0; }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    std::unique_ptr<KnownWindow> m_window;
};

// The virtual pointer and keyboard of the desktop's input client (QUORBEL_TEST_INPUT).
// Each call returns once the compositor has handled the input.
class VirtualInput {
public:
    VirtualInput() {
        m_socket.connectToServer(qEnvironmentVariable("QUORBEL_TEST_INPUT"));
        m_socket.waitForConnected(5000);
    }
    bool connected() const { return m_socket.state() == QLocalSocket::ConnectedState; }

    // `layout`: the size of the outputs' layout where there are several (the first
    // output's otherwise).
    bool move(const QPoint& at, const QSize& layout = {}) {
        QString line = QStringLiteral("move %1 %2").arg(at.x()).arg(at.y());
        if (!layout.isEmpty())
            line += QStringLiteral(" %1 %2").arg(layout.width()).arg(layout.height());
        return send(line);
    }
    bool press() { return send("down"); }
    bool release() { return send("up"); }
    bool click(const QPoint& at) { return move(at) && press() && release(); }
    bool key(int evdevCode) { return send(QStringLiteral("key %1").arg(evdevCode)); }
    // A chord, `keys({56, 17})` for Alt+W: pressed in order, released the other way round
    // (GNOME's input peer; sway's takes single keys).
    bool keys(const QList<int>& evdevCodes) {
        QString line = QStringLiteral("key");
        for (const int code : evdevCodes)
            line += u' ' + QString::number(code);
        return send(line);
    }

    // A left-button drag through several points, as a hand would make it.
    bool drag(const QPoint& from, const QPoint& to, const QSize& layout = {}) {
        if (!move(from, layout) || !press())
            return false;
        for (int step = 1; step <= 8; ++step)
            if (!move(from + (to - from) * step / 8, layout))
                return false;
        return release();
    }

private:
    bool send(const QString& line) {
        if (!connected())
            return false;
        m_socket.write(line.toUtf8() + '\n');
        if (!m_socket.waitForBytesWritten(5000))
            return false;
        QByteArray answer;
        while (!answer.endsWith('\n')) {
            if (!m_socket.waitForReadyRead(5000))
                return false;
            answer += m_socket.readAll();
        }
        return answer == "ok\n";
    }

    QLocalSocket m_socket;
};

// One command-line run of the real quorbel binary, with a home of its own: captures go to
// its desktop folder, and its runtime folder is private. Both lie in a new folder under
// `under` (default: the system's temporary folder).
class QuorbelCommand {
public:
    explicit QuorbelCommand(const QString& under = QDir::tempPath())
        : m_dir(under + QStringLiteral("/quorbel-XXXXXX")) {
        home = m_dir.path() + QStringLiteral("/home");
        desktop = home + QStringLiteral("/Desktop");
        QDir().mkpath(desktop);
        QDir().mkpath(home + QStringLiteral("/.config"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
        QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
        environment.insert("XDG_RUNTIME_DIR", m_dir.path() + QStringLiteral("/run"));
        environment.remove("XDG_DESKTOP_DIR");
    }

    // Runs `quorbel args` to its end; false when it did not end by itself.
    bool run(const QStringList& args, int timeoutMs = 60000) {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(home);
        p.start(qEnvironmentVariable("QUORBEL_BIN"), args);
        if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        out = QString::fromLocal8Bit(p.readAllStandardOutput());
        err = QString::fromLocal8Bit(p.readAllStandardError());
        return true;
    }

    QByteArray file(const QString& name) const {
        QFile f(desktop + u'/' + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList files() const { return QDir(desktop).entryList(QDir::Files, QDir::Name); }

    QProcessEnvironment environment; // what the next run gets
    QString home, desktop;
    int exitCode = -1;
    QString out, err;

private:
    QTemporaryDir m_dir;
};

// The window program (QUORBEL_WAYLAND_GRAB as `grabPath` when given), its main window
// placed at `at` (the desktop would place it elsewhere).
class WaylandQuorbel : public QuorbelRun {
public:
    explicit WaylandQuorbel(const QString& grabPath = {}) : QuorbelRun(environment(grabPath)) {}

    bool started(const QPoint& at) {
        if (!process.waitForStarted() ||
            !waitUntil([&] { return windowOf(process.processId()).has_value(); }))
            return false;
        // Placed again until it stays: the desktop may still be placing it itself.
        return waitUntil([&] {
            if ((main = windowRect()).topLeft() == at)
                return true;
            placeWindow(process.processId(), at);
            return false;
        });
    }

    // Its shown window's own surface (without a frame the desktop draws around it).
    QRect windowRect() const { return windowOf(process.processId()).value_or(QRect()); }

    bool click(const QPoint& control) { return input.click(main.topLeft() + control); }

    // A desktop may not pass on a click on a window it has just shown or moved (sway, KWin,
    // which gives a window that came up under a still pointer no pointer until it moves):
    // these come to the control from outside the window, and click again until the click
    // shows.

    // Clicks a check box until the window's look changes (once the pointer over it has
    // settled it: hovering alone changes it too).
    bool toggle(const QPoint& control) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QImage before;
            if (!arrive(control) || !waitUntil([&] {
                    const QImage now = desktopPicture(main);
                    const bool settled = !now.isNull() && now == before;
                    before = now;
                    return settled;
                }))
                return false;
            if (!input.press() || !input.release())
                return false;
            if (waitUntil([&] { return desktopPicture(main) != before; }, 3000))
                return true;
        }
        return false;
    }

    // Clicks Capture until the window goes off the screen for the capture (it stays off for
    // the whole delay, long enough to be seen).
    bool capture() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!arrive(controls::CaptureButton) || !input.press() || !input.release())
                return false;
            if (waitUntil([&] { return windowRect().isEmpty(); }, 5000))
                return true;
        }
        return false;
    }

    // Shown again, at its size; then put back where it was: the desktop places a window
    // that comes back anew (a Wayland program cannot place its own windows).
    bool mainWindowBack() {
        const QPoint at = main.topLeft();
        return waitUntil([&] { return windowRect().size() == main.size(); }) && started(at);
    }

    QRect main;
    VirtualInput input;

private:
    bool arrive(const QPoint& control) {
        const QPoint outside = main.topLeft() - QPoint(main.left() > 0, main.top() > 0);
        return input.move(outside) && input.move(main.topLeft() + control);
    }

    static QProcessEnvironment environment(const QString& grabPath) {
        QProcessEnvironment env;
        if (!grabPath.isEmpty())
            env.insert("QUORBEL_WAYLAND_GRAB", grabPath);
        return env;
    }
};

} // namespace testing_support
