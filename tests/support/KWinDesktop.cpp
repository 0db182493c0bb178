/*
 * Drives KWin by running small JavaScript programs in it, and fetches its pictures over D-Bus.
 * scriptAnswer() wraps a script, has KWin load and start it, then waits until the script calls
 * back into the Answers object, which keeps each result under the script's name. Listing, placing
 * and activating windows all take this path, so they need a running Qt application whose events
 * waitUntil() can process. screenshot() goes its own way: the picture's description comes in the
 * D-Bus reply, its pixels through a pipe.
 */
#include "tests/support/KWinDesktop.h"

#include "tests/support/Peers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

namespace testing_support::kwin {

namespace {

const QString KWinService = QStringLiteral("org.kde.KWin");
const QString AnswerPath = QStringLiteral("/org/quorbel/test/kwin");
const QString AnswerInterface = QStringLiteral("org.quorbel.test.KWin");

// Takes the answers KWin's scripts send back: a script's name and a string it made.
class Answers final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves a message unhandled, so that QtDBus answers it with an error. A
    // virtual object has to send its own reply to a message it accepts.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QVariantList args = message.arguments();
        if (message.interface() != AnswerInterface || args.size() != 2)
            return false;
        answers.insert(args.at(0).toString(), args.at(1).toString());
        connection.send(message.createReply());
        return true;
    }
    QHash<QString, QString> answers;
};

Answers* answers() {
    // Registered once, on first use, and never deleted, so the bus connection holds a valid object
    // for as long as the process runs.
    static Answers* registered = [] {
        auto* a = new Answers;
        QDBusConnection::sessionBus().registerVirtualObject(AnswerPath, a);
        return a;
    }();
    return registered;
}

QDBusMessage callKWin(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(KWinService, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
}

QRect rectFrom(const QJsonObject& o) {
    // Each field is rounded by itself: x 10.5 and width 100.4 become 11 and 100.
    return QRect(qRound(o.value("x").toDouble()), qRound(o.value("y").toDouble()),
                 qRound(o.value("width").toDouble()), qRound(o.value("height").toDouble()));
}

QString jsString(const QString& text) {
    // A one-element JSON array does the quoting and escaping: a"b becomes ["a\"b"], and cutting
    // off the brackets leaves a literal that can stand in a script.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Runs `javaScript` in KWin and returns the value it left in `answer` (a string), once
// it has run; nullopt when KWin did not run it. KWin runs a loaded script some time after
// it is started: the script says when it is done.
std::optional<QString> scriptAnswer(const QString& javaScript) {
    // The third script of process 412 is quorbeltest412_3. A name is not used twice in a process,
    // so a late answer cannot pass for that of a newer script.
    static int count = 0;
    Answers* a = answers();
    const QString name = QStringLiteral("quorbeltest%1_%2").arg(getpid()).arg(++count);
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/script.js"));
    // The answer is addressed to this connection's unique bus name, so it reaches this process
    // only. The callback comes last: a script that throws never gets there, and the wait below
    // runs out. One arg() call fills all the places in a single pass, so a %2 inside `javaScript`
    // stays as it is.
    const QString script =
        QStringLiteral("(function() {\nlet answer = \"\";\n%1\ncallDBus(%2, %3, %4, \"answer\", "
                       "%5, String(answer));\n})();\n")
            .arg(javaScript, jsString(QDBusConnection::sessionBus().baseService()),
                 jsString(AnswerPath), jsString(AnswerInterface), jsString(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0)
        return std::nullopt;
    // Closing flushes the text to disk before KWin is told to read it.
    file.close();
    const QString scripting = QStringLiteral("org.kde.kwin.Scripting");
    const QDBusMessage loaded =
        callKWin(QStringLiteral("/Scripting"), scripting, "loadScript", {file.fileName(), name});
    if (loaded.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    const QDBusMessage started = callKWin(QStringLiteral("/Scripting"), scripting, "start", {});
    const bool ran = started.type() == QDBusMessage::ReplyMessage &&
                     waitUntil([&] { return a->answers.contains(name); }, 20000);
    // Unloaded whether it ran or not, so that KWin does not keep a script whose file is about to
    // be deleted.
    callKWin(QStringLiteral("/Scripting"), scripting, "unloadScript", {name});
    if (!ran)
        return std::nullopt;
    return a->answers.take(name);
}

} // namespace

bool runScript(const QString& javaScript) {
    // A script that leaves `answer` alone still sends an empty string, so what counts is that an
    // answer came, not what it says.
    return scriptAnswer(javaScript).has_value();
}

QList<Window> windows() {
    const std::optional<QString> answer = scriptAnswer(QStringLiteral(R"(
const found = [];
for (const w of workspace.clientList()) {
    const f = w.frameGeometry, c = w.bufferGeometry;
    found.push({pid: w.pid, caption: w.caption, active: workspace.activeClient === w,
                fullScreen: w.fullScreen,
                frame: {x: f.x, y: f.y, width: f.width, height: f.height},
                client: {x: c.x, y: c.y, width: c.width, height: c.height}});
}
answer = JSON.stringify(found);
)"));
    QList<Window> list;
    if (!answer)
        return list;
    for (const QJsonValue& v : QJsonDocument::fromJson(answer->toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        list << Window{qint64(o.value("pid").toDouble()),
                       o.value("caption").toString(),
                       rectFrom(o.value("frame").toObject()),
                       rectFrom(o.value("client").toObject()),
                       o.value("active").toBool(),
                       o.value("fullScreen").toBool()};
    }
    return list;
}

bool place(qint64 pid, const QPoint& clientTopLeft) {
    // KWin moves frames, so the surface's offset inside the frame is taken off. With the frame at
    // 100, 100, the surface at 104, 130 and 300, 200 wanted, the frame goes to 296, 170. Its size
    // stays, and every window of the process is moved.
    return runScript(QStringLiteral(R"(
for (const w of workspace.clientList()) {
    if (w.pid !== %1)
        continue;
    const f = w.frameGeometry, c = w.bufferGeometry;
    w.frameGeometry = {x: %2 - (c.x - f.x), y: %3 - (c.y - f.y), width: f.width,
                       height: f.height};
}
)")
                         .arg(pid)
                         .arg(clientTopLeft.x())
                         .arg(clientTopLeft.y()));
}

bool activate(qint64 pid) {
    return runScript(QStringLiteral(R"(
for (const w of workspace.clientList())
    if (w.pid === %1)
        workspace.activeClient = w;
)")
                         .arg(pid));
}

QImage screenshot(const QRect& area) {
    QRect wanted = area;
    if (wanted.isEmpty()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        wanted = screen->geometry();
    }
    int fds[2];
    // Close-on-exec keeps the ends out of programs started meanwhile; an inherited write end would
    // hold the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    QDBusMessage reply;
    {
        const QVariantMap options = {{"include-cursor", false}, {"native-resolution", true}};
        QDBusMessage call = QDBusMessage::createMethodCall(
            KWinService, QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
        call.setArguments({wanted.x(), wanted.y(), uint(wanted.width()), uint(wanted.height()),
                           options, QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
        // QDBusUnixFileDescriptor holds a duplicate, so this end can go now. The duplicate goes
        // with `call` at the end of the block; while either were open here, the loop below would
        // never see the end of the data.
        close(fds[1]);
        // KWin answers once it has the picture, and writes it into the pipe afterwards.
        reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    }
    QByteArray bytes;
    char chunk[65536];
    ssize_t n;
    // The picture arrives in pieces: an interrupted read is tried again, and 0 means that the last
    // write end is closed.
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            bytes.append(chunk, n);
    close(fds[0]);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int width = results.value("width").toInt(), height = results.value("height").toInt();
    // A line may be longer than its pixels, so the size check uses the stride: 600 lines of 3200
    // bytes need 1920000 bytes, and a shorter picture is refused.
    const int stride = results.value("stride").toInt();
    const auto format = QImage::Format(results.value("format").toInt());
    if (width <= 0 || height <= 0 || bytes.size() < qsizetype(stride) * height)
        return {};
    // The bytes stay this function's: the picture handed out is a copy.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride, format)
        .copy()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace testing_support::kwin
