#pragma once
// The private headless Wayland desktop of tests/support/with-wayland.sh, as tests use
// it: sway's tree and commands (swaymsg), its output's background, an independent
// picture of the screen (grim), and the kept-open virtual pointer and keyboard.
#include "tests/support/Peers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRect>
#include <QTemporaryDir>
#include <optional>

namespace testing_support {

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

// Shows `picture` (the output's size) as the background of HEADLESS-1, pixel for pixel;
// true once grim sees it. The file must be readable by the compositor's own user.
class Background {
public:
    bool show(const QImage& picture) {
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

private:
    QTemporaryDir m_dir;
    int m_count = 0;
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

    bool move(const QPoint& at) {
        return send(QStringLiteral("move %1 %2").arg(at.x()).arg(at.y()));
    }
    bool press() { return send("down"); }
    bool release() { return send("up"); }
    bool click(const QPoint& at) { return move(at) && press() && release(); }
    bool key(int evdevCode) { return send(QStringLiteral("key %1").arg(evdevCode)); }

    // A left-button drag through several points, as a hand would make it.
    bool drag(const QPoint& from, const QPoint& to) {
        if (!move(from) || !press())
            return false;
        for (int step = 1; step <= 8; ++step)
            if (!move(from + (to - from) * step / 8))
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

} // namespace testing_support
