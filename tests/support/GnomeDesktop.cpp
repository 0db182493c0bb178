/*
 * Calls the shell's test extension over the session bus and turns its replies into Qt values. The
 * public functions reach it through answer(), which gives back a value of the caller's choice when
 * no usable reply comes, so a failed call and a refusal look alike. Window lists come as JSON
 * text; a picture comes as a file that the shell writes and this process reads back.
 */
#include "tests/support/GnomeDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace testing_support::gnome {

namespace {

// Blocks for up to 20 seconds without running this program's event loop; a timeout comes back as
// an error message, which answer() turns into its fallback.
QDBusMessage callShell(const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.quorbel.TestShell"), QStringLiteral("/org/quorbel/TestShell"),
        QStringLiteral("org.quorbel.TestShell"), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
}

// The method's one answer; `fallback` when the shell did not give one.
QVariant answer(const QString& method, const QVariantList& args, const QVariant& fallback) {
    const QDBusMessage reply = callShell(method, args);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
               ? reply.arguments().first()
               : fallback;
}

QRect rectFrom(const QJsonObject& o) {
    return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(),
                 o.value("height").toInt());
}

} // namespace

QList<Window> windows() {
    const QString json = answer(QStringLiteral("Windows"), {}, QString()).toString();
    QList<Window> list;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        // JSON numbers are read as doubles, so an id is exact only up to 2^53.
        list << Window{quint64(o.value("id").toDouble()),
                       qint64(o.value("pid").toDouble()),
                       o.value("title").toString(),
                       rectFrom(o.value("frame").toObject()),
                       rectFrom(o.value("buffer").toObject()),
                       o.value("focused").toBool(),
                       o.value("visible").toBool(),
                       o.value("settled").toBool(),
                       o.value("shown").toInt()};
    }
    return list;
}

std::optional<Window> focusedWindow() {
    for (const Window& w : windows())
        if (w.focused)
            return w;
    return std::nullopt;
}

bool place(qint64 pid, const QPoint& at) {
    // The cast sets the D-Bus type: the pid goes out as an unsigned integer, the coordinates as
    // signed ones.
    return answer(QStringLiteral("Place"), {uint(pid), at.x(), at.y()}, false).toBool();
}

bool activate(qint64 pid) {
    return answer(QStringLiteral("Activate"), {uint(pid)}, false).toBool();
}

QImage screenshot(const QRect& area) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/screen.png");
    // An area with a zero or negative side is sent as 0, 0, 0, 0.
    const QRect asked = area.isEmpty() ? QRect() : area;
    if (!answer(QStringLiteral("Screenshot"),
                {asked.x(), asked.y(), asked.width(), asked.height(), file}, false)
             .toBool())
        return {};
    // The file must be loaded here, since `dir` deletes it on return.
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

} // namespace testing_support::gnome
