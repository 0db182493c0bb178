/*
 * Asks the desktop portal for a non-interactive screenshot over the session bus and returns it as
 * an RGB32 image. The method call only starts the request; the outcome comes later as a signal,
 * which a local receiver stores while waitUntil runs the event loop. A refusal, an error or a
 * timeout gives a null image.
 */
#include "tests/support/PortalPicture.h"

#include "tests/support/Peers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

namespace testing_support {

namespace {

// Receives the Response of one portal request.
class Response : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    // Starts non-zero because 0 is the success code tested below.
    uint code = 2;
    QVariantMap results;

public slots:
    void onResponse(uint response, const QVariantMap& values) {
        answered = true;
        code = response;
        results = values;
    }
};

} // namespace

QImage portalPicture() {
    static int count = 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString token = QStringLiteral("quorbeltest%1").arg(++count);
    // The answer comes on a Request object named after our unique name and the token:
    // listened to before the call, no answer is missed.
    QString sender = bus.baseService().mid(1);
    // A unique name such as ":1.42" has lost its colon and becomes "1_42", a valid object path
    // element.
    sender.replace(u'.', u'_');
    Response response;
    bus.connect(service, path + QStringLiteral("/request/") + sender + u'/' + token,
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                &response, SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{"handle_token", token}, {"interactive", false}};
    // Each wait has its own 30 seconds, so a silent portal can hold the test for about a minute.
    if (bus.call(call, QDBus::Block, 30000).type() != QDBusMessage::ReplyMessage ||
        !waitUntil([&] { return response.answered; }, 30000) || response.code != 0)
        return {};
    const QString file = QUrl(response.results.value("uri").toString()).toLocalFile();
    const QImage picture = QImage(file).convertToFormat(QImage::Format_RGB32);
    // The pixels are already in memory, so the file can go.
    QFile::remove(file);
    return picture;
}

} // namespace testing_support

#include "PortalPicture.moc"
