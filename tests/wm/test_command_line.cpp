// The command line of the real quorbel binary on a private X server with openbox: a table
// of invocations with their output, exit status, files and clipboard; selections driven
// with xdotool; the clipboard read with xclip after the program has ended.
#include "tests/wm/CommandLineFixture.h"

using namespace command_line_fixture;
using namespace testing_support;

namespace {

// The cases share one desktop folder and run in table order, so the expected numbers build on each
// other: the first writes capture1, the second finds capture2 planted and goes on to capture3, and
// the last gets capture4. Inserting or moving a case that writes to the desktop shifts the numbers
// after it.
TEST_F(CommandLine, CapturesWriteTheFilePrintItsPathAndLeaveThePictureOnTheClipboard) {
    // The path carries no trailing slash, which the folder cases rely on: with "/" added the file
    // lands inside shots, without it the name is glued on and gives "shotscapture1.jpg" beside the
    // folder.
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
    // Encoded once by the separate cjpeg tool, since all cases capture the same unchanged screen.
    // The comparison is byte for byte, so encoder settings count as well as pixels.
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    for (const Case& c : cases) {
        if (!c.before.isEmpty()) {
            QFile f(c.before);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        const Outcome run = Quorbel(c.args);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        // The whole of standard output is compared: the path and one newline, with nothing before
        // or after.
        EXPECT_EQ(run.out, (c.expected + u'\n').toStdString()) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const QByteArray file = FileBytes(c.expected);
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": not the screen as libjpeg writes it";
        if (!c.before.isEmpty()) {
            EXPECT_EQ(FileBytes(c.before), QByteArray("mine")) << c.what;
        }
        // The clipboard is read after the program has exited. The picture must equal the screen
        // pixel for pixel, while the image/jpeg target must hold the same bytes as the saved file.
        EXPECT_TRUE(ClipboardPicture() == screen) << c.what;
        EXPECT_TRUE(Clipboard("image/jpeg") == file) << c.what;
    }
}

TEST_F(CommandLine, ActiveWindowCapturesTheFocusedWindowWithItsFrame) {
    QProcess logo;
    logo.start(QStringLiteral("xlogo"), {"-geometry", "180x140+30+40"});
    ASSERT_TRUE(logo.waitForStarted());
    QString window;
    // Waits until the active window is the xlogo window, because the capture takes whichever
    // window has the focus at that moment. The isEmpty check stops two empty answers from counting
    // as a match.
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
    // Exact sizes would depend on the openbox theme, so only bounds are checked: larger than the
    // client area proves that the frame is included, and a width below 240 rules out a much larger
    // area.
    EXPECT_GT(picture.height(), 140);
    EXPECT_LT(picture.width(), 240);
    logo.kill();
    logo.waitForFinished();
}

TEST_F(CommandLine, SelectionDraggedOrCancelled) {
    // A known text goes on the clipboard first, so that the cancelled cases can show that they
    // left it alone.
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
    // The drag has to stay last: it replaces the clipboard text and writes capture1.jpg, while the
    // cancelled cases expect the text still there and an empty desktop.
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
             // The pointer goes from (100, 60) through (150, 90) to (220, 140). The release point
             // uses left + width because QRect::right() would be 219; the expected picture covers
             // columns 100 to 219, so the release column itself is not part of it.
             Xdotool({"mousemove", Num(rect.left()), Num(rect.top()), "mousedown", "1", "mousemove",
                      Num(rect.left() + 50), Num(rect.top() + 30), "mousemove",
                      Num(rect.left() + rect.width()), Num(rect.top() + rect.height()), "mouseup",
                      "1"});
         },
         0, true, false},
    };
    for (const Case& c : cases) {
        // The callback runs while the program is waiting for a selection, and input is sent only
        // once the overlay is up, since earlier events would go to whatever lies beneath. A failed
        // ASSERT here leaves only the lambda, so the checks after the run still execute.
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

// Status 64 marks a command line that was refused, 2 a capture that could not be saved, and 0 the
// two options that only print. Each case fills either out or err, and the stream left empty must
// stay silent.
TEST_F(CommandLine, ErrorsAndUsage) {
    // This folder is deliberately never created, so opening the file in it fails.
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
            // Standard output must hold the text as a complete line, whereas standard error below
            // needs it only as a substring, which lets "Usage: " match the start of a longer line.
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

// Each case gets its own environment, built up from one with no display settings, so nothing
// inherited from the test's own session can decide the outcome.
TEST_F(CommandLine, WithoutADisplayItSaysSoAndEndsWithStatus2) {
    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    none.remove(QStringLiteral("DISPLAY"));
    none.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited platform choice would otherwise apply to all cases; only noSuchScreenXcb sets
    // it again on purpose.
    none.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcessEnvironment gone = none;
    gone.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    // This test's own server, on a screen it does not have.
    const QString noScreen = qEnvironmentVariable("DISPLAY").section(u'.', 0, 0) + ".7";
    // With DISPLAY as ":99.0", section() keeps ":99" and the name becomes ":99.7": the server
    // answers, but the screen number does not exist.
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
        // The text must match in full, so an extra message from the toolkit on standard error
        // fails the case too.
        EXPECT_EQ(run.err, c.err.toStdString()) << c.what;
    }
}

// The program itself has ended by the time Quorbel() returns, so a picture read from the clipboard
// afterwards can only come from the keeper process it left behind.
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
    // The keeper leaves only after it has noticed the loss of the clipboard, hence the wait. The
    // last check then shows that its exit did not disturb the new owner's text.
    EXPECT_TRUE(waitUntil([&] { return Keepers().isEmpty(); }));
    EXPECT_EQ(Clipboard("UTF8_STRING"), QByteArray("text"));
}

} // namespace
