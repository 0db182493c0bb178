// The display going away under the real quorbel binary: an X server of the test's own
// (Xvfb on a free display number) is killed while the selection overlay of a one-shot
// capture is up, while a one-shot screen capture waits its delay, and while the main
// window idles. Either is an error (status 2, with a
// message), never the status of a cancelled selection, and never a file.
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

#include <sys/syscall.h>

namespace {

// An X server that the test may kill: its own Xvfb, never the one the test runs on.
class KillableServer {
public:
    KillableServer() {
        // Xvfb names the display number it picked on descriptor 3: here, the pipe of its
        // standard output.
        m_server.start(QStringLiteral("sh"),
                       {"-c", "exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp "
                              "-noreset 3>&1 >/dev/null 2>&1"});
        if (!m_server.waitForStarted())
            return;
        waitUntil([&] { return m_server.canReadLine() || m_server.state() != QProcess::Running; },
                  30000);
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_display = u':' + QString::fromLatin1(number);
    }
    ~KillableServer() {
        if (m_server.state() != QProcess::NotRunning)
            kill();
    }
    KillableServer(const KillableServer&) = delete;
    KillableServer& operator=(const KillableServer&) = delete;

    // ":N"; empty when the server did not start.
    QString display() const { return m_display; }

    void kill() {
        m_server.kill();
        m_server.waitForFinished();
    }

    // xdotool on this server: whether a shown window is titled exactly `title`.
    bool showsWindow(const QString& title) const {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"),
                      {"search", "--onlyvisible", "--name", u'^' + title + u'$'});
        return xdotool.waitForFinished() && xdotool.exitCode() == 0 &&
               !xdotool.readAllStandardOutput().trimmed().isEmpty();
    }

private:
    QProcess m_server;
    QString m_display;
};

// Waiting out a delay: watching the display connection with a timeout (up to a minute),
// unlike a wait for a reply of the server, which has none.
bool inDelay(qint64 pid) {
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = syscall.readAll().split(' ');
    bool isNumber = false, isTimeout = false;
    const long number = fields.value(0).toLong(&isNumber);
    const qulonglong timeout = fields.value(3).toULongLong(&isTimeout, 16);
    return isNumber && isTimeout && number == SYS_poll && timeout > 0 && timeout <= 60001;
}

TEST(LostDisplay, EndsWithStatus2AndSaysSo) {
    struct Case {
        const char* what;
        QStringList args;
        QString window; // shown once the program is at the state the case needs; empty:
                        // the program sleeps in its delay (no window is shown then)
    };
    const QList<Case> cases = {
        {"the overlay of a one-shot selection is up",
         {"--capture", "selection", "--delay", "0"},
         "CaptureRectForm"},
        {"a one-shot screen capture waits its delay",
         {"--capture", "screen", "--delay", "60000"},
         {}},
        {"the main window idles", {}, "Quorbel"},
    };
    for (const Case& c : cases) {
        FixtureHome home;
        QTemporaryDir runtime;
        KillableServer server;
        ASSERT_FALSE(server.display().isEmpty()) << c.what << ": no Xvfb";
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("DISPLAY"), server.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess quorbel;
        quorbel.setProcessEnvironment(env);
        quorbel.setWorkingDirectory(home.home());
        quorbel.start(quorbelBinary(), c.args);
        ASSERT_TRUE(quorbel.waitForStarted()) << c.what;
        ASSERT_TRUE(waitUntil(
            [&] {
                return c.window.isEmpty() ? inDelay(quorbel.processId())
                                          : server.showsWindow(c.window);
            },
            30000))
            << c.what;

        server.kill();
        ASSERT_TRUE(waitUntil([&] { return quorbel.state() == QProcess::NotRunning; }, 30000))
            << c.what << ": still running without its display";
        EXPECT_EQ(quorbel.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(quorbel.exitCode(), 2) << c.what;
        const QString err = QString::fromUtf8(quorbel.readAllStandardError());
        EXPECT_TRUE(err.endsWith(QStringLiteral("quorbel: Lost the connection to the display.\n")))
            << c.what << ": " << err.toStdString();
        EXPECT_EQ(quorbel.readAllStandardOutput(), QByteArray()) << c.what;
        EXPECT_EQ(QDir(home.desktop()).entryList(QDir::Files), QStringList()) << c.what;
    }
}

} // namespace
