// A pointer and a keyboard on a headless GNOME Shell, for tests: the seat of a headless
// mutter has no input devices, so its clients receive no input until a remote-desktop
// session (org.gnome.Mutter.RemoteDesktop) injects some. The session lives as long as
// this program's bus connection. Driven line by line over a unix socket (the path is the
// one argument), in the line protocol of tests/support/wayland-input.cpp; each command
// is answered "ok" once mutter has handled its events, or "error".
//
//   move X Y      pointer to layout position (X, Y)
//   down [BTN]    press a button (evdev code, default 272 = left)
//   up [BTN]      release it
//   key CODE...   press and release a key (evdev code); with several, a chord: pressed
//                 in order, released the other way round (`key 56 17` is Alt+W)
//
// Mutter moves a remote pointer only relatively (absolutely only within a screen cast
// stream). Relative motion is not accelerated and stops at the screen's edges, so a long
// move towards a corner puts the pointer at a known place. The bottom-left corner is the
// one that opens nothing (top-left is the Activities hot corner).
//
// Mutter's remote calls return before its input thread has handled the event, and the
// first events of a new session are dropped while its devices are being added. Every
// event therefore waits for mutter's idle monitor to see user activity: that is the
// event arriving (nothing else makes input on a headless seat).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

const QString kMutter = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kIdle = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kIdlePath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");

const uint kLeftShift = 42;
const int kHandledMs = 20000; // bounds a failure only

class RemoteInput : public QObject {
    Q_OBJECT
public:
    bool open() {
        QDBusInterface desktop(kMutter, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kMutter,
                               m_bus);
        const QDBusReply<QDBusObjectPath> path = desktop.call(QStringLiteral("CreateSession"));
        if (!path.isValid()) {
            std::fprintf(stderr, "CreateSession: %s\n", qPrintable(path.error().message()));
            return false;
        }
        m_session.emplace(kMutter, path.value().path(), kSession, m_bus);
        m_idle.emplace(kIdle, kIdlePath, kIdle, m_bus);
        if (!m_bus.connect(kIdle, kIdlePath, kIdle, QStringLiteral("WatchFired"), this,
                           SLOT(watchFired(uint))))
            return false;
        return call(QStringLiteral("Start"), {}) && warmUp();
    }

    QString sessionPath() const { return m_session ? m_session->path() : QString(); }

    bool move(const QPoint& to) {
        const QSize screen = screenSize();
        if (screen.isEmpty() || to.x() < 0 || to.y() < 0 || to.x() >= screen.width() ||
            to.y() >= screen.height())
            return false;
        // With no button down, from the known corner each time: nothing is then left to
        // chance. A drag goes on from where it is, as a hand's does. A pointer in the
        // corner already is not sent there again: a motion that moves nothing need not
        // show as activity.
        const QPointF corner(0, screen.height() - 1);
        if ((!m_buttonsDown || !m_at) && m_at != corner) {
            if (!toCorner(screen, kHandledMs))
                return false;
        }
        const QPointF delta = QPointF(to) - *m_at;
        if (!delta.isNull() && !handled([&] { return relative(delta); }, kHandledMs))
            return false;
        m_at = QPointF(to);
        return true;
    }

    bool button(int code, bool down) {
        if (!handled(
                [&] {
                    return call(QStringLiteral("NotifyPointerButton"), {code, down});
                },
                kHandledMs))
            return false;
        m_buttonsDown = qMax(0, m_buttonsDown + (down ? 1 : -1));
        return true;
    }

    bool chord(const QList<uint>& codes) {
        for (const uint code : codes)
            if (!keyEvent(code, true, kHandledMs))
                return false;
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            if (!keyEvent(*code, false, kHandledMs))
                return false;
        return true;
    }

private slots:
    void watchFired(uint id) {
        m_fired.insert(id);
        emit firedSeen();
    }

private:
    // Until the pointer and the keyboard both arrive: a move to the corner and a tap of
    // Shift, sent again while mutter is still adding the session's devices.
    bool warmUp() {
        const QDeadlineTimer deadline(60000);
        const QSize screen = screenSize();
        bool pointer = false, keyboard = false;
        while (!deadline.hasExpired() && !(pointer && keyboard)) {
            pointer = pointer || (!screen.isEmpty() && toCorner(screen, 250));
            keyboard = keyboard || keyEvent(kLeftShift, true, 250);
        }
        if (!pointer || !keyboard || !keyEvent(kLeftShift, false, kHandledMs)) {
            std::fprintf(stderr, "mutter takes no input from the remote-desktop session\n");
            return false;
        }
        return true;
    }

    bool toCorner(const QSize& screen, int timeoutMs) {
        const double far = 4.0 * (screen.width() + screen.height());
        if (!handled([&] { return relative(QPointF(-far, far)); }, timeoutMs))
            return false;
        m_at = QPointF(0, screen.height() - 1);
        return true;
    }

    bool keyEvent(uint code, bool down, int timeoutMs) {
        return handled(
            [&] {
                return call(QStringLiteral("NotifyKeyboardKeycode"), {code, down});
            },
            timeoutMs);
    }

    bool relative(const QPointF& delta) {
        return call(QStringLiteral("NotifyPointerMotionRelative"), {delta.x(), delta.y()});
    }

    // Sends one event; true once mutter has seen user activity after it was sent.
    bool handled(const std::function<bool()>& send, int timeoutMs) {
        const QDBusReply<uint> watch = m_idle->call(QStringLiteral("AddUserActiveWatch"));
        if (!watch.isValid()) {
            std::fprintf(stderr, "AddUserActiveWatch: %s\n", qPrintable(watch.error().message()));
            return false;
        }
        const uint id = watch.value();
        if (!send()) {
            m_idle->call(QStringLiteral("RemoveWatch"), id);
            return false;
        }
        if (!m_fired.contains(id)) {
            QEventLoop wait;
            QTimer bound;
            bound.setSingleShot(true);
            connect(&bound, &QTimer::timeout, &wait, &QEventLoop::quit);
            connect(this, &RemoteInput::firedSeen, &wait, [&] {
                if (m_fired.contains(id))
                    wait.quit();
            });
            bound.start(timeoutMs);
            wait.exec();
        }
        if (m_fired.remove(id))
            return true;
        m_idle->call(QStringLiteral("RemoveWatch"), id);
        return false;
    }

signals:
    void firedSeen();

private:
    bool call(const QString& method, const QVariantList& args) {
        const QDBusMessage reply = m_session->callWithArgumentList(QDBus::Block, method, args);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(method), qPrintable(reply.errorMessage()));
            return false;
        }
        return true;
    }

    // The layout's size, as the shell has it now.
    QSize screenSize() {
        QDBusInterface properties(QStringLiteral("org.gnome.Shell.Introspect"),
                                  QStringLiteral("/org/gnome/Shell/Introspect"),
                                  QStringLiteral("org.freedesktop.DBus.Properties"), m_bus);
        const QDBusReply<QDBusVariant> size =
            properties.call(QStringLiteral("Get"), QStringLiteral("org.gnome.Shell.Introspect"),
                            QStringLiteral("ScreenSize"));
        if (!size.isValid())
            return {};
        const QDBusArgument pair = size.value().variant().value<QDBusArgument>();
        int width = 0, height = 0;
        pair.beginStructure();
        pair >> width >> height;
        pair.endStructure();
        return QSize(width, height);
    }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    std::optional<QDBusInterface> m_session, m_idle;
    QSet<uint> m_fired;          // idle watches that saw activity
    std::optional<QPointF> m_at; // where the pointer is, once known
    int m_buttonsDown = 0;
};

bool perform(RemoteInput& input, const QString& line) {
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    const QString& command = words.front();
    bool ok = true;
    if (command == QLatin1String("move") && words.size() == 3) {
        bool okX = false, okY = false;
        const QPoint to(words[1].toInt(&okX), words[2].toInt(&okY));
        return okX && okY && input.move(to);
    }
    if ((command == QLatin1String("down") || command == QLatin1String("up")) && words.size() <= 2) {
        const int button = words.size() == 2 ? words[1].toInt(&ok) : 272;
        return ok && input.button(button, command == QLatin1String("down"));
    }
    if (command == QLatin1String("key") && words.size() >= 2) {
        QList<uint> codes;
        for (qsizetype i = 1; i < words.size() && ok; ++i)
            codes << words[i].toUInt(&ok);
        return ok && input.chord(codes);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
        return 2;
    }
    RemoteInput input;
    if (!QDBusConnection::sessionBus().isConnected() || !input.open())
        return 1;

    QLocalServer server;
    if (!server.listen(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(server.errorString()));
        return 1;
    }
    // Several tests' drivers may hold a connection at once: each is served as it speaks,
    // one command at a time (a command waits for mutter in an event loop of its own).
    bool busy = false;
    std::function<void()> serve = [&] {
        if (busy)
            return;
        busy = true;
        for (bool more = true; more;) {
            more = false;
            // A client may go while a command waits: held by guarded pointers.
            const QList<QLocalSocket*> clients = server.findChildren<QLocalSocket*>();
            for (const QPointer<QLocalSocket> client : clients) {
                if (!client || !client->canReadLine())
                    continue;
                const QString line = QString::fromUtf8(client->readLine()).trimmed();
                const bool ok = perform(input, line);
                if (client)
                    client->write(ok ? "ok\n" : "error\n");
                more = true;
            }
        }
        busy = false;
    };
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client,
                             &QLocalSocket::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [&] { serve(); });
        }
    });
    // Without the session the seat has no input: end with it, so that the loss shows.
    QDBusConnection::sessionBus().connect(kMutter, input.sessionPath(), kSession,
                                          QStringLiteral("Closed"), &app, SLOT(quit()));
    return app.exec();
}

#include "GnomeInput.moc"
