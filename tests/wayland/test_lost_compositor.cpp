// The compositor killed under the real quorbel binary: in the wait before the pixels are
// taken, while the selection overlay is up, while the main window idles, and after the
// file was written and its path printed. The first three are an error (status 2, "Lost
// the connection to the display", no file), never the status of a cancelled selection;
// the last is the capture it was (status 0, the file whole). Also with logging rules that
// silence every warning, the toolkit's notice of the lost connection among them.
//
// Each case needs a compositor to kill: it runs in a desktop of its own, this program
// started again inside a fresh with-wayland.sh for it, on no display itself.
#include "tests/support/Peers.h"
#include "tests/support/WaylandDesktop.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace testing_support;

namespace {

const QSize OutputSize(1280, 720);

// The compositor's process: the peer of a connection to its socket.
pid_t compositorPid() {
    const QByteArray path = qgetenv("WAYLAND_DISPLAY");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return 0;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// Whether the process's main thread waits out a delay of `ms`: asleep, or polling with a
// timeout of at most that.
bool inDelay(qint64 pid, long ms) {
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readAll().split(' ');
    bool isNumber = false, isTimeout = false;
    const long number = fields.value(0).trimmed().toLong(&isNumber);
    const qulonglong timeout = fields.value(3).toULongLong(&isTimeout, 16);
    return isNumber &&
           (number == SYS_nanosleep || number == SYS_clock_nanosleep ||
            (number == SYS_poll && isTimeout && timeout > 0 && timeout <= qulonglong(ms) + 1));
}

bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end > 0 && text.mid(end + 2, 1) != "Z";
}

struct Case {
    const char* name;
    QStringList args;
    const char* rules; // QT_LOGGING_RULES, or null
};

const Case cases[] = {
    {"wait", {"--capture", "screen", "--delay", "8000"}, nullptr},
    {"overlay", {"--capture", "selection", "--delay", "0"}, nullptr},
    {"overlay, warnings silenced", {"--capture", "selection", "--delay", "0"}, "*.warning=false"},
    {"window", {}, nullptr},
    {"after the file", {"--capture", "screen", "--delay", "0"}, nullptr},
};

// One case, inside its own desktop (QUORBEL_LOST_CASE names it).
TEST(WaylandLostCompositorCase, DISABLED_Run) {
    const QByteArray name = qgetenv("QUORBEL_LOST_CASE");
    const Case* found = nullptr;
    for (const Case& c : cases)
        if (name == c.name)
            found = &c;
    ASSERT_NE(found, nullptr) << name.toStdString();
    const Case& c = *found;
    const pid_t compositor = compositorPid();
    ASSERT_GT(compositor, 0);

    const bool afterFile = name == "after the file";
    std::unique_ptr<QuorbelCommand> home;
    std::unique_ptr<QProcess> quorbel;
    QByteArray out;
    bool runningWhenKilled = false;
    // After the file the program has little left to do: it is stopped the moment its path
    // shows, and started again until it is caught before its end.
    for (int attempt = 0; attempt < (afterFile ? 20 : 1) && !runningWhenKilled; ++attempt) {
        home = std::make_unique<QuorbelCommand>();
        QProcessEnvironment environment = home->environment;
        environment.insert("QT_QPA_PLATFORM", "wayland");
        if (c.rules)
            environment.insert("QT_LOGGING_RULES", c.rules);
        quorbel = std::make_unique<QProcess>();
        quorbel->setProcessEnvironment(environment);
        quorbel->setWorkingDirectory(home->home);
        quorbel->start(qEnvironmentVariable("QUORBEL_BIN"), c.args);
        ASSERT_TRUE(quorbel->waitForStarted());
        const qint64 pid = quorbel->processId();
        out.clear();
        if (name == "wait") {
            // The wait before the grab: the window program's blocking sleep, the main
            // thread in (clock_)nanosleep; or the one-shot watching its connection to the
            // compositor with the delay's timeout (an answer awaited has a longer one).
            ASSERT_TRUE(waitUntil([&] { return inDelay(pid, 8000); }, 30000));
        } else if (afterFile) {
            while (!out.endsWith('\n') && quorbel->waitForReadyRead(30000))
                out += quorbel->readAllStandardOutput();
            ::kill(pid_t(pid), SIGSTOP);
        } else {
            ASSERT_TRUE(waitUntil([&] { return swayWindowOf(pid).has_value(); }, 30000));
        }
        runningWhenKilled = alive(pid);
        if (!runningWhenKilled)
            quorbel->waitForFinished(30000);
    }
    ASSERT_TRUE(runningWhenKilled) << "it always ended before the compositor went";
    ASSERT_EQ(::kill(compositor, SIGKILL), 0);
    if (afterFile)
        ::kill(pid_t(quorbel->processId()), SIGCONT);

    ASSERT_TRUE(quorbel->waitForFinished(30000)) << "still running without its compositor";
    out += quorbel->readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(quorbel->readAllStandardError());
    EXPECT_EQ(quorbel->exitStatus(), QProcess::NormalExit);
    if (afterFile) {
        EXPECT_EQ(quorbel->exitCode(), 0) << err.toStdString();
        EXPECT_EQ(out.toStdString(),
                  (home->desktop + QStringLiteral("/capture1.jpg\n")).toStdString());
        EXPECT_EQ(decodeWithDjpeg(home->file("capture1.jpg")).size(), OutputSize)
            << "not the whole picture";
    } else {
        EXPECT_EQ(quorbel->exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.endsWith(QStringLiteral("Lost the connection to the display.\n")))
            << err.toStdString();
        EXPECT_EQ(out.toStdString(), "");
        EXPECT_EQ(home->files(), QStringList());
    }
}

TEST(WaylandLostCompositor, IsAnErrorUnlessTheFileWasDone) {
    const QString withWayland = qEnvironmentVariable("QUORBEL_SOURCE_DIR") +
                                QStringLiteral("/tests/support/with-wayland.sh");
    for (const Case& c : cases) {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORBEL_LOST_CASE", c.name);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        // This program, a client of no compositor there, so that it outlives the one it
        // kills.
        run.start(withWayland,
                  {"--", "env", "QT_QPA_PLATFORM=offscreen",
                   QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                   "--gtest_filter=WaylandLostCompositorCase.*"});
        ASSERT_TRUE(run.waitForStarted()) << c.name;
        ASSERT_TRUE(run.waitForFinished(300000)) << c.name;
        const QString log = QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << c.name << ":\n" << log.toStdString();
    }
}

} // namespace
