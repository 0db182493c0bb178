#include "platform/wayland/Portal.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/DBusProbe.h"
#include "platform/wayland/PortalResponse.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace platform::wayland {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// A connection of the worker's own, closed when it ends: the request's path is made
// from the connection's unique name, and the answer must reach this thread.
class PrivateBus {
public:
    PrivateBus()
        : m_name(QStringLiteral("quorbel-portal-%1").arg(counter().fetchAndAddRelaxed(1))),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {}
    ~PrivateBus() { QDBusConnection::disconnectFromBus(m_name); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    QDBusConnection& bus() { return m_bus; }

private:
    static QAtomicInteger<int>& counter() {
        static QAtomicInteger<int> n;
        return n;
    }
    QString m_name;
    QDBusConnection m_bus;
};

struct Outcome {
    bool answered = false;
    uint code = 2;
    QVariantMap results;
    QString failure; // set when the request itself failed
};

// Runs on a worker thread with an event loop of its own, so that the GUI thread waits
// without handling any of its events meanwhile.
Outcome requestScreenshot(bool interactive, int timeoutMs) {
    Outcome outcome;
    PrivateBus connection;
    QDBusConnection& bus = connection.bus();
    if (!bus.isConnected()) {
        outcome.failure = QStringLiteral("no session bus");
        return outcome;
    }
    static QAtomicInteger<int> tokens;
    const QString token = QStringLiteral("quorbel%1").arg(tokens.fetchAndAddRelaxed(1));
    // The portal answers on a Request object whose path it derives from our unique name
    // and the token; listening there before the call misses no answer.
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    const QString requestPath = kPath + QStringLiteral("/request/") + sender + u'/' + token;

    QEventLoop loop;
    PortalResponse response;
    QObject::connect(&response, &PortalResponse::received, &loop, &QEventLoop::quit);
    bus.connect(kService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), true);
    call << QString() << options;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        outcome.failure = reply.errorMessage();
        return outcome;
    }
    if (!response.answered) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome.answered = response.answered;
    outcome.code = response.code;
    outcome.results = response.results;
    if (!outcome.answered)
        outcome.failure = QStringLiteral("the portal did not answer");
    return outcome;
}

// Only a file the portal left in a temporary folder is ours to remove; other desktops
// save screenshots in the user's own folders, which are never touched.
bool inTemporaryFolder(const QString& file) {
    const QString folder = QFileInfo(file).canonicalPath();
    if (folder.isEmpty())
        return false;
    QStringList temporary = {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        temporary << runtime;
    for (const QString& t : temporary) {
        const QString canonical = QFileInfo(t).canonicalFilePath();
        if (!canonical.isEmpty() && (folder == canonical || folder.startsWith(canonical + u'/')))
            return true;
    }
    return false;
}

} // namespace

bool portalScreenshotAvailable() {
    return dbusPropertyAnswers(kService, kPath, kScreenshot, QStringLiteral("version"));
}

QImage portalScreenshot(bool interactive) {
    // The user may take a while over an interactive choice.
    const int timeoutMs = interactive ? 120000 : 30000;
    Outcome outcome;
    std::unique_ptr<QThread> worker(QThread::create([&outcome, interactive, timeoutMs] {
        outcome = requestScreenshot(interactive, timeoutMs);
    }));
    worker->start();
    worker->wait();

    if (!outcome.failure.isEmpty())
        throw Exception(
            QStringLiteral("The desktop portal cannot take a screenshot: %1").arg(outcome.failure));
    // 1: the user cancelled. 2 from an interactive chooser: it was left without a choice
    // (the wlr portal's region chooser answers 2 on Escape), the user's cancel too.
    if (outcome.code == 1 || (interactive && outcome.code == 2))
        throw EAbort();
    if (outcome.code != 0)
        throw Exception(QStringLiteral("The desktop portal refused the screenshot"));

    const QUrl uri(outcome.results.value(QStringLiteral("uri")).toString());
    const QString file = uri.toLocalFile();
    if (!uri.isLocalFile() || file.isEmpty())
        throw Exception(QStringLiteral("The desktop portal gave no picture file"));
    QImage picture(file);
    // A by-product: the picture is what counts. Some portals always write the same
    // file, so it is read at once.
    if (inTemporaryFolder(file))
        QFile::remove(file);
    if (picture.isNull())
        throw Exception(
            QStringLiteral("Cannot read the desktop portal's picture \"%1\"").arg(file));
    if (picture.hasAlphaChannel())
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    picture = picture.convertToFormat(QImage::Format_RGB32);
    // RGB32 keeps whatever the top byte held: make every pixel opaque.
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] |= 0xff000000u;
    }
    return picture;
}

} // namespace platform::wayland
