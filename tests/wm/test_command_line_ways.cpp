// The ways a command line is answered: --help and --version by the program's small entry,
// a plain screen or active-window capture by the one-shot without the toolkit, everything
// else by the window program. Whichever answers, the user sees the same text, file and
// clipboard.
#include "tests/support/EndToEnd.h"
#include "tests/wm/CommandLineFixture.h"

#include <utility>

using namespace command_line_fixture;
using namespace testing_support;

namespace {

TEST_F(CommandLine, AScreenCaptureIsTheSameWhicheverWayItIsTaken) {
    const QString shots = home.mkdir(QStringLiteral("shots")) + u'/';
    const QString plain = home.mkdir(QStringLiteral("plain")) + u'/';
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment noUnnamed = system;
    withoutUnnamedFiles(noUnnamed, plain, EOPNOTSUPP);
    struct Case {
        const char* what;
        QStringList args;
        QProcessEnvironment env;
        QString expected;
    };
    const QList<Case> cases = {
        {"the one-shot, defaults",
         {"--capture", "screen", "--delay", "0"},
         system,
         home.desktop() + "/capture1.jpg"},
        {"the one-shot, values joined to their options",
         {"--capture=screen", "--delay=0", "--folder=" + shots, "--name=joined"},
         system,
         shots + "joined1.jpg"},
        {"the window program, for a toolkit option",
         {"-platform", "xcb", "--capture", "screen", "--delay", "0"},
         system,
         home.desktop() + "/capture2.jpg"},
        {"the window program, for a folder without unnamed files",
         {"--capture", "screen", "--delay", "0", "--folder", plain},
         noUnnamed,
         plain + "capture1.jpg"},
    };
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    for (const Case& c : cases) {
        const Outcome run = Quorbel(c.args, {}, c.env);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, (c.expected + u'\n').toStdString()) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const QByteArray file = FileBytes(c.expected);
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": not the screen as libjpeg writes it";
        // Read as soon as the program has ended: the clipboard never lapses on the way to
        // the keeper.
        EXPECT_TRUE(ClipboardPicture() == screen) << c.what;
        EXPECT_TRUE(Clipboard("image/jpeg") == file) << c.what;
        // One keeper, shown as such, serves it; those of earlier captures have gone.
        EXPECT_TRUE(waitUntil([] { return Keepers().size() == 1; }, 20000))
            << c.what << ": " << Keepers().size() << " keepers";
    }
}

TEST_F(CommandLine, AnActiveWindowCaptureIsTheSameWhicheverWayItIsTaken) {
    // Another program's window with known pixels, managed (framed, with a title bar) and
    // made the active window by the window manager.
    XClient client;
    XClient::WindowSpec spec;
    spec.rect = QRect(70, 50, 230, 150);
    spec.patterned = true;
    spec.overrideRedirect = false;
    spec.title = QStringLiteral("known window");
    const uint32_t window = client.createWindow(spec);
    // Managed, framed and active (openbox activates a new window).
    ASSERT_TRUE(waitUntil([&] {
        return client.activeWindow() == window && client.frameExtents(window).size() == 4;
    })) << "the window manager never made the window active";
    const QList<int> e = client.frameExtents(window); // left, right, top, bottom
    const QRect frameRect = client.rootGeometry(window).adjusted(-e[0], -e[2], e[1], e[3]);
    QImage seen;
    ASSERT_TRUE(waitUntil([&] {
        const QImage before = std::exchange(seen, client.rootImage(frameRect));
        return !seen.isNull() && seen == before;
    })) << "the frame never stood still";
    const QByteArray expectedJpeg = encodeWithCjpeg(seen);

    struct Case {
        const char* what;
        QStringList args;
        bool oneShot;
        const char* file;
    };
    const Case cases[] = {
        {"the one-shot", {"--capture", "window", "--delay", "0"}, true, "capture1.jpg"},
        {"the window program, for a toolkit option",
         {"-platform", "xcb", "--capture", "window", "--delay", "0"},
         false,
         "capture2.jpg"},
    };
    for (const Case& c : cases) {
        QTemporaryDir account;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_DEBUG", "libs");
        env.insert("LD_DEBUG_OUTPUT", account.path() + QStringLiteral("/ld"));
        const Outcome run = Quorbel(c.args, {}, env);
        const QString path = home.desktop() + u'/' + QLatin1String(c.file);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, (path + u'\n').toStdString()) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const QByteArray file = FileBytes(path);
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": not the window with its frame";
        EXPECT_TRUE(ClipboardPicture() == seen) << c.what;
        EXPECT_TRUE(Clipboard("image/jpeg") == file) << c.what;
        EXPECT_EQ(loadedTheToolkit(account.path()), !c.oneShot) << c.what;
    }
    client.destroyWindow(window);
}

// A script's `path=$(quorbel --capture screen)` waits for the end of the output, not for
// the program: the keeper left behind must hold none of the caller's descriptors.
TEST_F(CommandLine, ACallerReadingTheOutputToItsEndIsNotHeldByTheKeeper) {
    QProcess shell;
    shell.setWorkingDirectory(home.home());
    shell.start(QStringLiteral("sh"),
                {"-c", "printf '%s' \"$(\"$0\" --capture screen --delay 0)\"", quorbelBinary()});
    ASSERT_TRUE(shell.waitForFinished(30000)) << "still waiting for the output's end";
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(shell.readAllStandardOutput(), (home.desktop() + "/capture1.jpg").toUtf8());
    EXPECT_EQ(Keepers().size(), 1);
}

TEST_F(CommandLine, HelpAndVersionAreTheParsersOwnWithOrWithoutADisplay) {
    // The parser's help, as it prints it after a usage error.
    const Outcome usage = Quorbel({"--capture", "screen", "--delay", "soon"});
    ASSERT_EQ(usage.exitCode, 64);
    const std::size_t helpStart = usage.err.find("\n\nUsage: ");
    ASSERT_NE(helpStart, std::string::npos) << usage.err;
    const std::string parsersHelp = usage.err.substr(helpStart + 2);

    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    none.remove(QStringLiteral("DISPLAY"));
    none.remove(QStringLiteral("WAYLAND_DISPLAY"));
    struct Case {
        const char* what;
        QStringList args;
        QProcessEnvironment env;
        std::string out;
    };
    const QList<Case> cases = {
        {"--help", {"--help"}, QProcessEnvironment::systemEnvironment(), parsersHelp},
        {"-h", {"-h"}, QProcessEnvironment::systemEnvironment(), parsersHelp},
        {"--help without a display", {"--help"}, none, parsersHelp},
        {"--version", {"--version"}, QProcessEnvironment::systemEnvironment(), "Quorbel 1.0\n"},
        {"-v", {"-v"}, QProcessEnvironment::systemEnvironment(), "Quorbel 1.0\n"},
        {"--version without a display", {"--version"}, none, "Quorbel 1.0\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Quorbel(c.args, {}, c.env);
        EXPECT_EQ(run.exitCode, 0) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
    }
}

} // namespace
