// The command line of the real quorbel binary on a private X server with openbox: a table
// of invocations with their output, exit status, files and clipboard; selections driven
// with xdotool; the clipboard read with xclip after the program has ended.
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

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

// The keeper processes serving this display's clipboard.
QList<int> Keepers() {
    QList<int> found;
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray cmdline = FileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.contains(QByteArray("--keep-clipboard\0", 17)))
            continue;
        if (FileBytes(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(display))
            found.append(pid);
    }
    return found;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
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
    const QList<int> keepers = Keepers();
    ASSERT_EQ(keepers.size(), 1);
    EXPECT_TRUE(ClipboardPicture() == screen);
    // Someone else copies: the keeper has nothing left to do and goes.
    ASSERT_TRUE(
        runCommand(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"}, "text").ok());
    EXPECT_TRUE(waitUntil([&] { return Keepers().isEmpty(); }));
    EXPECT_EQ(Clipboard("UTF8_STRING"), QByteArray("text"));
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
    EXPECT_EQ(Keepers().size(), 1);
}

} // namespace
