#pragma once
// The fixture of the command-line tests: the real quorbel binary on the private X server
// with openbox, run with its output, exit status, files and clipboard read back.
#include "tests/support/FixtureHome.h"
#include "tests/support/NativeNames.h"
#include "tests/support/NoUnnamedFiles.h"
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace command_line_fixture {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline QString Num(int n) {
    return QString::number(n);
}

inline bool Xdotool(const QStringList& args) {
    return runCommand(QStringLiteral("xdotool"), args).ok();
}

inline bool OverlayShown(qint64 pid) {
    const auto r =
        runCommand(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", Num(int(pid)),
                                               "--name", "^CaptureRectForm$"});
    // Mapped, it may still wait beyond the screen's edge for the freeze; up, it holds the
    // keyboard and the pointer (a key sent before would go to another window).
    return r.ok() && !r.out.trimmed().isEmpty() && testing_support::inputHeldElsewhere();
}

inline QByteArray Clipboard(const char* target) {
    const auto r = runCommand(QStringLiteral("xclip"),
                              {"-selection", "clipboard", "-t", QString::fromLatin1(target), "-o"});
    return r.ok() ? r.out : QByteArray();
}

inline QImage ClipboardPicture() {
    return QImage::fromData(Clipboard("image/png"), "PNG").convertToFormat(QImage::Format_RGB32);
}

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Set for every program a test starts (the keeper inherits it): which test's keepers
// are which, even with keepers of earlier tests still about, or of another test run on a
// display of the same number.
inline constexpr char TestRunVariable[] = "QUORBEL_TEST_RUN";

enum class KeeperScope { ThisTest, ThisDisplay };

// The keeper processes serving this display's clipboard: those of this test, or all.
inline QList<int> Keepers(KeeperScope scope = KeeperScope::ThisTest) {
    QList<int> found;
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    const QByteArray run = QByteArray(TestRunVariable) + '=' + qgetenv(TestRunVariable);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray cmdline = FileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.contains(QByteArray("--keep-clipboard\0", 17)))
            continue;
        const QList<QByteArray> environment =
            FileBytes(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        if (environment.contains(display) &&
            (scope == KeeperScope::ThisDisplay || environment.contains(run)))
            found.append(pid);
    }
    return found;
}

// How the program's standard descriptors are set up for a run.
enum class Stream {
    Pipe,     // read by the test
    Closed,   // `>&-`
    DeadPipe, // a pipe whose reader has gone (`| true`)
};

struct RawOutcome {
    bool finished = false; // false: still running when the time was up (then killed)
    int exitCode = -1;     // -1 unless it exited normally
    QByteArray out, err;
};

// Runs quorbel with arguments given as bytes (they need not be UTF-8) and standard output
// and error as `out` and `err` say; standard input is /dev/null.
inline RawOutcome RunRaw(const QList<QByteArray>& args, const QProcessEnvironment& env,
                         const QString& workingDirectory, Stream out = Stream::Pipe,
                         Stream err = Stream::Pipe, int timeoutMs = 30000) {
    RawOutcome result;
    // Everything the child needs is made before the fork.
    const QByteArray program = QFile::encodeName(quorbelBinary());
    QList<QByteArray> argBytes{program};
    argBytes.append(args);
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envBytes;
    for (const QString& e : env.toStringList())
        envBytes.append(e.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(workingDirectory);

    int ends[2][2] = {{-1, -1}, {-1, -1}}; // [stream][read, write]
    const Stream streams[2] = {out, err};
    for (int i = 0; i < 2; ++i) {
        if (streams[i] != Stream::Closed && ::pipe2(ends[i], O_CLOEXEC) != 0)
            return result;
        if (streams[i] == Stream::DeadPipe) {
            ::close(ends[i][0]);
            ends[i][0] = -1;
        }
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As a shell starts a program: SIGPIPE at its default action (this process may
        // ignore it, and an ignored signal stays ignored across exec), nothing blocked.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(cwd.constData()) != 0 || ::dup2(devNull, 0) < 0)
            ::_exit(126);
        for (int i = 0; i < 2; ++i) {
            if (streams[i] == Stream::Closed)
                ::close(1 + i);
            else if (::dup2(ends[i][1], 1 + i) < 0)
                ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    for (auto& end : ends) {
        if (end[1] >= 0)
            ::close(end[1]);
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray* sinks[2] = {&result.out, &result.err};
    int status = 0;
    for (;;) {
        std::vector<pollfd> watched;
        for (int i = 0; i < 2; ++i) {
            if (ends[i][0] >= 0)
                watched.push_back({ends[i][0], POLLIN, 0});
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        if (watched.empty()) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                result.finished = true;
                break;
            }
            // No output left to wait on: look again shortly, until the time is up.
            ::poll(nullptr, 0, 20);
            continue;
        }
        if (::poll(watched.data(), watched.size(), int(std::min<qint64>(left, 1000))) <= 0)
            continue;
        for (const pollfd& p : watched) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int i = p.fd == ends[0][0] ? 0 : 1;
            char buffer[4096];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                ::close(p.fd);
                ends[i][0] = -1;
            }
        }
    }
    for (auto& end : ends) {
        if (end[0] >= 0)
            ::close(end[0]);
    }
    if (!result.finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Whether the main thread of `pid` sleeps (a timed wait of its own, not a wait for the
// display server's answer): the state a delay before the pixels puts it in. The window
// program sleeps; the one-shot watches its display connection with a timeout (up to a
// minute), where a wait for an answer has none.
inline bool MainThreadSleeps(qint64 pid) {
    const QList<QByteArray> call =
        FileBytes(QStringLiteral("/proc/%1/syscall").arg(pid)).split(' ');
    bool ok = false, isTimeout = false;
    const long number = call.value(0).toLong(&ok);
    const qulonglong timeout = call.value(3).toULongLong(&isTimeout, 16);
    return ok && (number == SYS_nanosleep || number == SYS_clock_nanosleep ||
                  (number == SYS_poll && isTimeout && timeout > 0 && timeout <= 60001));
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv(TestRunVariable, QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        // A still background with every pixel different.
        const QImage root = grabRootWithImport();
        ASSERT_FALSE(root.isNull());
        screen = Pattern(root.size());
        QFile ppm(runtime.filePath(QStringLiteral("pattern.ppm")));
        ASSERT_TRUE(ppm.open(QIODevice::WriteOnly));
        ppm.write(toPpm(screen));
        ppm.close();
        runCommand(QStringLiteral("display"), {"-window", "root", ppm.fileName()});
        ASSERT_TRUE(waitUntil([&] { return grabRootWithImport() == screen; }));
    }

    // Runs quorbel with `args`; `act` (if any) plays the user while it runs.
    Outcome Quorbel(const QStringList& args, const std::function<void(QProcess&)>& act = {},
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.home());
        p.start(quorbelBinary(), args);
        Outcome run;
        if (!p.waitForStarted())
            return run;
        if (act)
            act(p);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = p.readAllStandardOutput().toStdString();
        run.err = p.readAllStandardError().toStdString();
        return run;
    }

    QStringList DesktopFiles() const { return QDir(home.desktop()).entryList(QDir::Files); }

    QTemporaryDir runtime;
    FixtureHome home;
    QImage screen;
};

// The one-shot captures that write a file: where it goes, what it holds, and that the
// clipboard has the picture (as PNG) and the file's own bytes (as JPEG) after the program
// has ended.
} // namespace command_line_fixture
