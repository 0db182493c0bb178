// A desktop portal that offers only Screenshot, for tests on a private session bus: it
// owns org.freedesktop.portal.Desktop and answers every Screenshot call the way it was
// told, as the real portals answer: the Request's path at once, then the Request's
// Response signal, sent to the caller only. It never touches the picture file.
// Prints "ready" once it owns the name, then one line per call:
// "screenshot interactive=true|false".
//
//   quorbel_fake_portal CODE [URI]     (CODE: 0 success, 1 cancelled, 2 other end)
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

class ScreenshotAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    ScreenshotAdaptor(QObject* parent, uint code, QString uri)
        : QDBusAbstractAdaptor(parent), m_code(code), m_uri(std::move(uri)) {}
    uint version() const { return 2; }

public slots:
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& options,
                               const QDBusMessage& call) {
        (void)parentWindow;
        const bool interactive = options.value(QStringLiteral("interactive")).toBool();
        std::printf("screenshot interactive=%s\n", interactive ? "true" : "false");
        std::fflush(stdout);
        QString sender = call.service();
        sender.remove(0, sender.startsWith(u':') ? 1 : 0);
        sender.replace(u'.', u'_');
        const QString request = kPath + QStringLiteral("/request/") + sender + u'/' +
                                options.value(QStringLiteral("handle_token")).toString();
        // The answer comes after the call's reply, as from a portal that asks the user.
        QTimer::singleShot(0, this, [this, request, caller = call.service()] {
            QVariantMap results;
            if (!m_uri.isEmpty())
                results.insert(QStringLiteral("uri"), m_uri);
            QDBusMessage response = QDBusMessage::createTargetedSignal(
                caller, request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            response << m_code << results;
            QDBusConnection::sessionBus().send(response);
        });
        return QDBusObjectPath(request);
    }

private:
    uint m_code;
    QString m_uri;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const uint code = args.size() >= 2 ? args.at(1).toUInt(&ok) : 0;
    if (!ok || args.size() > 3) {
        std::fprintf(stderr, "usage: quorbel_fake_portal CODE [URI]\n");
        return 2;
    }
    QObject desktop;
    new ScreenshotAdaptor(&desktop, code, args.value(2));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kPath, &desktop, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakePortal.moc"
