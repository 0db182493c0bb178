#include "platform/wayland/SwayIpc.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cstring>

namespace platform::wayland::SwayIpc {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr int kMagicSize = sizeof kMagic - 1;
constexpr int kHeaderSize = kMagicSize + 8;
constexpr quint32 kGetTree = 4;
constexpr int kTimeoutMs = 3000;

bool readExactly(QLocalSocket& socket, char* into, qint64 size) {
    qint64 got = 0;
    while (got < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kTimeoutMs))
            return false;
        const qint64 n = socket.read(into + got, size - got);
        if (n < 0)
            return false;
        got += n;
    }
    return true;
}

// One request and its reply: magic, payload length and type (both in the host's byte
// order), then the payload.
std::optional<QByteArray> ask(const QString& path, quint32 type) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kTimeoutMs))
        return std::nullopt;
    QByteArray request(kMagic, kMagicSize);
    const quint32 header[2] = {0, type};
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    socket.write(request);
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return std::nullopt;
    char replyHeader[kHeaderSize];
    if (!readExactly(socket, replyHeader, kHeaderSize) ||
        std::memcmp(replyHeader, kMagic, kMagicSize) != 0)
        return std::nullopt;
    quint32 fields[2];
    std::memcpy(fields, replyHeader + kMagicSize, sizeof fields);
    if (fields[1] != type || fields[0] > (256u << 20))
        return std::nullopt;
    QByteArray payload(qsizetype(fields[0]), Qt::Uninitialized);
    if (!readExactly(socket, payload.data(), payload.size()))
        return std::nullopt;
    return payload;
}

std::optional<QJsonObject> findFocused(const QJsonObject& node) {
    if (node.value(QStringLiteral("focused")).toBool())
        return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            if (auto found = findFocused(child.toObject()))
                return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<Focus> focusedWindow() {
    const QString path = qEnvironmentVariable("SWAYSOCK");
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> tree = ask(path, kGetTree);
    if (!tree)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*tree);
    if (!document.isObject())
        return std::nullopt;
    Focus focus;
    const std::optional<QJsonObject> node = findFocused(document.object());
    if (!node)
        return focus; // nothing focused: the desktop
    const QString type = node->value(QStringLiteral("type")).toString();
    focus.isWindow = type == QLatin1String("con") || type == QLatin1String("floating_con");
    focus.pid = qint64(node->value(QStringLiteral("pid")).toDouble());
    const QJsonObject rect = node->value(QStringLiteral("rect")).toObject();
    focus.rect = QRect(
        rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
        rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
    // A container that holds windows, rather than being one, has no pid.
    if (focus.isWindow && focus.pid == 0 && !node->value(QStringLiteral("app_id")).isString() &&
        !node->value(QStringLiteral("window")).isDouble())
        focus.isWindow = false;
    return focus;
}

} // namespace platform::wayland::SwayIpc
