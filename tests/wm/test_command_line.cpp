// The command line of the real quorbel binary on a private X server with openbox: a table
// of invocations with their output, exit status, files and clipboard; selections driven
// with xdotool; the clipboard read with xclip after the program has ended.
#include "tests/support/FixtureHome.h"
#include "tests/support/NativeNames.h"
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

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

QString Num(int n) {
    return QString::number(n);
}

bool Xdotool(const QStringList& args) {
    return runCommand(QStringLiteral("xdotool"), args).ok();
}

bool OverlayShown(qint64 pid) {
    const auto r =
        runCommand(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", Num(int(pid)),
                                               "--name", "^CaptureRectForm$"});
    return r.ok() && !r.out.trimmed().isEmpty();
}

QByteArray Clipboard(const char* target) {
    const auto r = runCommand(QStringLiteral("xclip"),
                              {"-selection", "clipboard", "-t", QString::fromLatin1(target), "-o"});
    return r.ok() ? r.out : QByteArray();
}

QImage ClipboardPicture() {
    return QImage::fromData(Clipboard("image/png"), "PNG").convertToFormat(QImage::Format_RGB32);
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Set for every program a test starts (the keeper inherits it): which test's keepers
// are which, even with keepers of earlier tests still about, or of another test run on a
// display of the same number.
constexpr char TestRunVariable[] = "QUORBEL_TEST_RUN";

enum class KeeperScope { ThisTest, ThisDisplay };

// The keeper processes serving this display's clipboard: those of this test, or all.
QList<int> Keepers(KeeperScope scope = KeeperScope::ThisTest) {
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
RawOutcome RunRaw(const QList<QByteArray>& args, const QProcessEnvironment& env,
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

// Whether the main thread of `pid` sleeps (a timed wait of its own, not a wait for an
// event): the state a delay before the pixels puts it in.
bool MainThreadSleeps(qint64 pid) {
    const QByteArray call = FileBytes(QStringLiteral("/proc/%1/syscall").arg(pid)).split(' ')[0];
    bool ok = false;
    const long number = call.toLong(&ok);
    return ok && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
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
TEST_F(CommandLine, CapturesWriteTheFilePrintItsPathAndLeaveThePictureOnTheClipboard) {
    const QString other = home.mkdir(QStringLiteral("shots"));
    struct Case {
        const char* what;
        QStringList args;
        QString before; // a file there before, left as it is
        QString expected;
    };
    const QList<Case> cases = {
        {"defaults: the desktop folder, capture, first number",
         {"--capture", "screen"},
         {},
         home.desktop() + "/capture1.jpg"},
        {"the next free number; never overwritten",
         {"--capture", "screen", "--delay", "0"},
         home.desktop() + "/capture2.jpg",
         home.desktop() + "/capture3.jpg"},
        {"folder and name",
         {"--capture", "screen", "--folder", other + "/", "--name", "shot"},
         {},
         other + "/shot1.jpg"},
        {"the folder text as typed, no separator added",
         {"--capture", "screen", "--folder", other, "--delay", "0"},
         {},
         other + "capture1.jpg"},
        {"the toolkit's own options still work",
         {"-platform", "xcb", "--capture", "screen", "--delay", "0"},
         {},
         home.desktop() + "/capture4.jpg"},
    };
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    for (const Case& c : cases) {
        if (!c.before.isEmpty()) {
            QFile f(c.before);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        const Outcome run = Quorbel(c.args);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, (c.expected + u'\n').toStdString()) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const QByteArray file = FileBytes(c.expected);
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": not the screen as libjpeg writes it";
        if (!c.before.isEmpty()) {
            EXPECT_EQ(FileBytes(c.before), QByteArray("mine")) << c.what;
        }
        EXPECT_TRUE(ClipboardPicture() == screen) << c.what;
        EXPECT_TRUE(Clipboard("image/jpeg") == file) << c.what;
    }
}

TEST_F(CommandLine, ActiveWindowCapturesTheFocusedWindowWithItsFrame) {
    QProcess logo;
    logo.start(QStringLiteral("xlogo"), {"-geometry", "180x140+30+40"});
    ASSERT_TRUE(logo.waitForStarted());
    QString window;
    ASSERT_TRUE(waitUntil([&] {
        const auto r = runCommand(QStringLiteral("xdotool"), {"getactivewindow"});
        const auto s =
            runCommand(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "xlogo"});
        window = QString::fromUtf8(s.out).trimmed();
        return r.ok() && !window.isEmpty() && r.out.trimmed() == window.toUtf8();
    }));
    const Outcome run = Quorbel({"--capture", "window", "--delay", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const QImage picture = decodeWithDjpeg(FileBytes(home.desktop() + "/capture1.jpg"));
    // The client area is 180 x 140; openbox adds a frame and a title bar.
    EXPECT_GT(picture.width(), 180);
    EXPECT_GT(picture.height(), 140);
    EXPECT_LT(picture.width(), 240);
    logo.kill();
    logo.waitForFinished();
}

TEST_F(CommandLine, SelectionDraggedOrCancelled) {
    ASSERT_EQ(
        runCommand(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"}, "before").exitCode,
        0);
    const QRect rect(100, 60, 120, 80);
    struct Case {
        const char* what;
        std::function<void(QProcess&)> act;
        int exitCode;
        bool file;
        bool keepsClipboard;
    };
    const QList<Case> cases = {
        {"Escape",
         [](QProcess&) {
             Xdotool({"key", "Escape"});
         },
         1, false, true},
        {"a click in place",
         [](QProcess&) {
             Xdotool({"mousemove", "300", "300", "click", "1"});
         },
         1, false, true},
        {"a drag",
         [&](QProcess&) {
             Xdotool({"mousemove", Num(rect.left()), Num(rect.top()), "mousedown", "1", "mousemove",
                      Num(rect.left() + 50), Num(rect.top() + 30), "mousemove",
                      Num(rect.left() + rect.width()), Num(rect.top() + rect.height()), "mouseup",
                      "1"});
         },
         0, true, false},
    };
    for (const Case& c : cases) {
        const Outcome run = Quorbel({"--capture", "selection", "--delay", "0"}, [&](QProcess& p) {
            ASSERT_TRUE(waitUntil([&] { return OverlayShown(p.processId()); }, 20000)) << c.what;
            c.act(p);
        });
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        if (c.file) {
            const QString path = home.desktop() + "/capture1.jpg";
            EXPECT_EQ(run.out, (path + u'\n').toStdString()) << c.what;
            EXPECT_TRUE(FileBytes(path) == encodeWithCjpeg(screen.copy(rect))) << c.what;
            EXPECT_TRUE(ClipboardPicture() == screen.copy(rect)) << c.what;
        } else {
            EXPECT_EQ(run.out, "") << c.what;
            EXPECT_EQ(run.err, "cancelled\n") << c.what;
            EXPECT_EQ(DesktopFiles(), QStringList()) << c.what;
        }
        if (c.keepsClipboard) {
            EXPECT_EQ(Clipboard("UTF8_STRING"), QByteArray("before")) << c.what;
        }
    }
}

TEST_F(CommandLine, ErrorsAndUsage) {
    const QString missing = home.home() + "/missing/";
    struct Case {
        QStringList args;
        int exitCode;
        QString out; // a line that stdout must hold (empty: stdout stays empty)
        QString err; // a line that stderr must hold (empty: stderr stays empty)
    };
    const QList<Case> cases = {
        {{"--capture", "screen", "--folder", missing, "--delay", "0"},
         2,
         {},
         "Cannot create file \"" + missing + "capture1.jpg\". No such file or directory."},
        {{"--capture", "everything"},
         64,
         {},
         "quorbel: unknown capture mode \"everything\" "
         "(screen, window or selection)"},
        {{"--capture"}, 64, {}, "quorbel: Missing value after '--capture'."},
        {{"--capture", "screen", "--delay", "-5"}, 64, {}, "Usage: "},
        {{"--capture", "screen", "--delay", "soon"}, 64, {}, "Usage: "},
        {{"--name", "shot"}, 64, {}, "quorbel: --folder, --name and --delay go with --capture"},
        {{"--capture", "screen", "--name"}, 64, {}, "quorbel: Missing value after '--name'."},
        {{"--capture", "screen", "extra"}, 64, {}, "quorbel: unexpected argument \"extra\""},
        {{"--frobnicate"}, 64, {}, "quorbel: Unknown option 'frobnicate'."},
        {{"--help"},
         0,
         "  --capture <screen|window|selection>  Take one capture without showing any",
         {}},
        {{"--version"}, 0, "Quorbel 1.0", {}},
    };
    for (const Case& c : cases) {
        const Outcome run = Quorbel(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.err;
        if (c.out.isEmpty()) {
            EXPECT_EQ(run.out, "") << what;
        } else {
            EXPECT_TRUE(QString::fromStdString(run.out).split(u'\n').contains(c.out))
                << what << "\n"
                << run.out;
        }
        if (c.err.isEmpty()) {
            EXPECT_EQ(run.err, "") << what;
        } else {
            EXPECT_TRUE(QString::fromStdString(run.err).contains(c.err)) << what << "\n" << run.err;
        }
        EXPECT_EQ(DesktopFiles(), QStringList()) << what;
    }
}

TEST_F(CommandLine, WithoutADisplayItSaysSoAndEndsWithStatus2) {
    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    none.remove(QStringLiteral("DISPLAY"));
    none.remove(QStringLiteral("WAYLAND_DISPLAY"));
    none.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcessEnvironment gone = none;
    gone.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    // This test's own server, on a screen it does not have.
    const QString noScreen = qEnvironmentVariable("DISPLAY").section(u'.', 0, 0) + ".7";
    QProcessEnvironment noSuchScreen = none;
    noSuchScreen.insert(QStringLiteral("DISPLAY"), noScreen);
    QProcessEnvironment noSuchScreenXcb = noSuchScreen;
    noSuchScreenXcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString noScreenError = "quorbel: Cannot connect to the X display \"" + noScreen + "\"\n";
    struct Case {
        const char* what;
        QProcessEnvironment env;
        QStringList args;
        int exitCode;
        QString err;
    };
    const QList<Case> cases = {
        {"nothing set",
         none,
         {},
         2,
         "quorbel: Cannot connect to a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"},
        {"one-shot, nothing set",
         none,
         {"--capture", "screen"},
         2,
         "quorbel: Cannot connect to a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"},
        {"no server there", gone, {}, 2, "quorbel: Cannot connect to the X display \":4093\"\n"},
        {"no such screen", noSuchScreen, {}, 2, noScreenError},
        {"one-shot, no such screen", noSuchScreen, {"--capture", "screen"}, 2, noScreenError},
        {"no such screen, the toolkit told to use X11", noSuchScreenXcb, {}, 2, noScreenError},
        {"help needs no display", none, {"--help"}, 0, {}},
    };
    for (const Case& c : cases) {
        const Outcome run = Quorbel(c.args, {}, c.env);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(run.err, c.err.toStdString()) << c.what;
    }
}

TEST_F(CommandLine, TheKeeperServesUntilAnotherProgramTakesTheClipboard) {
    const Outcome run = Quorbel({"--capture", "screen", "--delay", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Keepers of earlier tests lose the clipboard to this one and go.
    EXPECT_TRUE(waitUntil([] { return Keepers(KeeperScope::ThisDisplay).size() == 1; }, 20000))
        << Keepers(KeeperScope::ThisDisplay).size() << " keepers";
    ASSERT_EQ(Keepers().size(), 1);
    EXPECT_TRUE(ClipboardPicture() == screen);
    // Someone else copies: the keeper has nothing left to do and goes.
    ASSERT_TRUE(
        runCommand(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"}, "text").ok());
    EXPECT_TRUE(waitUntil([&] { return Keepers().isEmpty(); }));
    EXPECT_EQ(Clipboard("UTF8_STRING"), QByteArray("text"));
}

// A Print key pressed several times quickly: the programs set the clipboard at nearly the
// same time, and each one that ends while it believes it owns the clipboard starts a
// keeper. A keeper that does not own the clipboard, or no longer, goes: one serves it.
TEST_F(CommandLine, OneShotsAtOnceLeaveOneKeeperThatServesTheClipboard) {
    constexpr int Count = 4;
    // The programs' timing decides which of them believe they own the clipboard: a few
    // rounds give the race its chances.
    constexpr int Rounds = 3;
    QStringList expectedFiles;
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        // Started together, as a key-binding daemon starts a program per key press; each
        // one's exit status and standard error in a file of its own.
        const QString script = QStringLiteral(
            "for i in $(seq %1); do \"$0\" --capture screen --delay 0 2>err$i >/dev/null & "
            "eval pid$i=$!; done; "
            "for i in $(seq %1); do eval wait \\$pid$i; echo $? >status$i; done");
        QDir().mkpath(runtime.filePath("shots"));
        QProcess shell;
        shell.setWorkingDirectory(runtime.filePath("shots"));
        shell.start(QStringLiteral("sh"), {"-c", script.arg(Count), quorbelBinary()});
        ASSERT_TRUE(shell.waitForFinished(120000));
        for (int i = 1; i <= Count; ++i) {
            const QByteArray status =
                FileBytes(runtime.filePath(QStringLiteral("shots/status%1").arg(i))).trimmed();
            const QByteArray err =
                FileBytes(runtime.filePath(QStringLiteral("shots/err%1").arg(i)));
            // A program whose request came with an older time than another's may be
            // refused the clipboard: that is said, and its file is written all the same.
            EXPECT_TRUE(status == "0" ||
                        (status == "2" && err.endsWith("Cannot open clipboard.\n")))
                << status.toStdString() << " " << err.toStdString();
        }
        for (int i = 1; i <= Count; ++i)
            expectedFiles << QStringLiteral("capture%1.jpg").arg(round * Count + i);
        expectedFiles.sort();
        QStringList files = DesktopFiles();
        files.sort();
        EXPECT_EQ(files, expectedFiles);

        EXPECT_TRUE(waitUntil([] { return Keepers(KeeperScope::ThisDisplay).size() <= 1; }, 20000))
            << Keepers(KeeperScope::ThisDisplay).size() << " keepers left, round " << round;
        EXPECT_EQ(Keepers().size(), 1);
        // Only keepers are left to serve it: the one that remains has the picture, with
        // the very bytes of the files (all of the same screen).
        EXPECT_TRUE(ClipboardPicture() == screen);
        EXPECT_TRUE(Clipboard("image/jpeg") == FileBytes(home.desktop() + "/capture1.jpg"));
    }
}

// Started as launchers and key-binding daemons may start it, with standard output or
// error closed: the first file the program opened took the closed number, and it never
// ended (the printed path went into the X connection; a toolkit warning on a closed
// standard error stopped it before the capture).
TEST_F(CommandLine, ClosedStandardDescriptorsNeitherHangNorCostTheCapture) {
    QProcessEnvironment quiet = QProcessEnvironment::systemEnvironment();
    // Without it the toolkit warns on standard error as it starts.
    QProcessEnvironment warned = quiet;
    warned.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    struct Case {
        const char* what;
        Stream out, err;
        QProcessEnvironment env;
    };
    const QList<Case> cases = {
        {"standard output closed", Stream::Closed, Stream::Pipe, quiet},
        {"standard error closed, with a warning of the toolkit", Stream::Pipe, Stream::Closed,
         warned},
        {"both closed", Stream::Closed, Stream::Closed, warned},
    };
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    int number = 0;
    for (const Case& c : cases) {
        const QString path = home.desktop() + QStringLiteral("/capture%1.jpg").arg(++number);
        const RawOutcome run =
            RunRaw({"--capture", "screen", "--delay", "0"}, c.env, home.home(), c.out, c.err);
        EXPECT_TRUE(run.finished) << c.what << ": still running";
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err.toStdString();
        EXPECT_TRUE(FileBytes(path) == expectedJpeg) << c.what;
        if (c.out == Stream::Pipe) {
            EXPECT_EQ(run.out, QFile::encodeName(path) + '\n') << c.what;
        }
        EXPECT_TRUE(waitUntil([] { return Keepers().size() == 1; })) << c.what;
        EXPECT_TRUE(ClipboardPicture() == screen) << c.what;
    }
}

// A reader of the printed path that has gone (`quorbel --capture screen | true`) ended the
// program before it handed the clipboard on.
TEST_F(CommandLine, AReaderThatHasGoneCostsNeitherTheFileNorTheClipboard) {
    ASSERT_EQ(
        runCommand(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"}, "before").exitCode,
        0);
    const RawOutcome run =
        RunRaw({"--capture", "screen", "--delay", "0"}, QProcessEnvironment::systemEnvironment(),
               home.home(), Stream::DeadPipe, Stream::Pipe);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray file = FileBytes(home.desktop() + "/capture1.jpg");
    EXPECT_TRUE(file == encodeWithCjpeg(screen));
    EXPECT_TRUE(waitUntil([] { return Keepers().size() == 1; }));
    EXPECT_TRUE(ClipboardPicture() == screen);
    EXPECT_TRUE(Clipboard("image/jpeg") == file);
}

// File names are bytes: a folder or a name that is not valid UTF-8 is used exactly, and
// the printed path is its very bytes.
TEST_F(CommandLine, FolderAndNameAreTakenAsTheirBytes) {
    const QByteArray folder = QFile::encodeName(home.home()) + "/caf\xE9/"; // Latin-1 é
    const QByteArray name = "shot\xFF";
    ASSERT_EQ(::mkdir(folder.chopped(1).constData(), 0755), 0);
    struct Case {
        const char* what;
        QList<QByteArray> args;
        QByteArray expected;
    };
    const QList<Case> cases = {
        {"separate values",
         {"--capture", "screen", "--delay", "0", "--folder", folder, "--name", name},
         folder + name + "1.jpg"},
        {"joined with =",
         {"--capture", "screen", "--delay", "0", "--folder=" + folder, "--name=" + name},
         folder + name + "2.jpg"},
    };
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    for (const Case& c : cases) {
        const RawOutcome run =
            RunRaw(c.args, QProcessEnvironment::systemEnvironment(), home.home());
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(run.out, c.expected + '\n') << c.what;
        EXPECT_EQ(run.err, QByteArray()) << c.what;
        QByteArray file;
        const int fd = ::open(c.expected.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            QFile f;
            if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                file = f.readAll();
        }
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": no such file, or not the screen";
        EXPECT_TRUE(Clipboard("image/jpeg") == file) << c.what;
    }
    EXPECT_EQ(DesktopFiles(), QStringList());
    removeTree(folder.chopped(1));
}

// The pixels are taken when the delay is over. The screen changes while the program waits
// (its main thread sleeping is the state that says so); the change is known to be on the
// screen before the wait ends when the program still sleeps after it.
TEST_F(CommandLine, TheDelayComesBeforeThePixels) {
    if (FileBytes(QStringLiteral("/proc/self/syscall")).isEmpty())
        GTEST_SKIP() << "this kernel does not show what a process waits in (/proc/PID/syscall)";
    const QImage earlier = screen;
    QImage later = screen;
    later.invertPixels();
    XClient peer;
    struct Case {
        const char* what;
        int delay;
        bool later;
    };
    const QList<Case> cases = {
        {"--delay 3000: the screen as the wait ends", 3000, true},
        {"--delay 0: the screen at once", 0, false},
    };
    for (const Case& c : cases) {
        bool changedInTheWait = false;
        bool conclusive = false;
        QByteArray file;
        // A run where the change landed only as the wait ended shows nothing: once more.
        for (int attempt = 0; attempt < 3 && !conclusive; ++attempt) {
            changedInTheWait = false;
            peer.setRootPicture(earlier);
            for (const QString& f : DesktopFiles())
                QFile::remove(home.desktop() + u'/' + f);
            QProcess p;
            p.setWorkingDirectory(home.home());
            p.start(quorbelBinary(), {"--capture", "screen", "--delay", QString::number(c.delay)});
            ASSERT_TRUE(p.waitForStarted());
            bool changed = false;
            waitUntil(
                [&] {
                    if (p.state() == QProcess::NotRunning)
                        return true;
                    if (!changed && MainThreadSleeps(p.processId())) {
                        changed = true;
                        peer.setRootPicture(later); // on the screen once it returns
                        changedInTheWait = MainThreadSleeps(p.processId());
                    }
                    return false;
                },
                60000);
            ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
            ASSERT_EQ(p.exitCode(), 0) << c.what << ": " << p.readAllStandardError().toStdString();
            conclusive = !changed || changedInTheWait;
            file = FileBytes(home.desktop() + "/capture1.jpg");
        }
        ASSERT_TRUE(conclusive) << c.what << ": the change never landed within the wait";
        EXPECT_EQ(changedInTheWait, c.later)
            << c.what << (c.later ? ": the program never waited" : ": the program waited");
        EXPECT_TRUE(file == encodeWithCjpeg(c.later ? later : earlier))
            << c.what << ": not the " << (c.later ? "later" : "earlier") << " picture";
    }
}

TEST_F(CommandLine, ThePictureStaysOnTheClipboardAfterTheMainWindowCloses) {
    QuorbelProcess quorbel;
    quorbel.run(QProcessEnvironment::systemEnvironment(), home.home());
    const QString window = quorbel.mainWindowShown();
    ASSERT_FALSE(window.isEmpty());
    // Capture (Entire Screen is ticked at start), then Close.
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "197", "92", "click", "1"}));
    const QString path = home.desktop() + "/capture1.jpg";
    ASSERT_TRUE(
        waitUntil([&] { return decodeWithDjpeg(FileBytes(path)).size() == screen.size(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !quorbel.visibleWindow("Quorbel").isEmpty(); }));
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "277", "92", "click", "1"}));
    ASSERT_TRUE(quorbel.waitForFinished(20000));
    EXPECT_TRUE(ClipboardPicture() == screen);
    EXPECT_TRUE(Clipboard("image/jpeg") == FileBytes(path));
    EXPECT_TRUE(waitUntil([] { return Keepers().size() == 1; }));
}

} // namespace
