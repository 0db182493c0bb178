// The command line of the real quorbel binary as launchers and key bindings start it:
// several at once, with standard descriptors closed or a reader gone, with names that
// are not UTF-8, with a delay, and the picture kept on the clipboard after exit.
#include "tests/wm/CommandLineFixture.h"

using namespace command_line_fixture;
using namespace testing_support;

namespace {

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
            // refused the clipboard; the one holding it then is a capture of its own, so
            // that is no failure: every one ends with success.
            EXPECT_EQ(status, "0") << err.toStdString();
            EXPECT_FALSE(err.contains("Cannot open clipboard")) << err.toStdString();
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
