#pragma once
// Whether a session-bus service is there and answers for one of its interfaces (internal to
// the Wayland back end): a property read, so that a name left registered by a service that
// no longer serves the interface does not count.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

namespace platform::wayland {

inline bool dbusPropertyAnswers(const QString& service, const QString& path,
                                const QString& interface, const QString& property) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(service).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << property;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace platform::wayland
