// The selection capture as a user works it: the real quorbel under openbox on a private X
// server, driven with xdotool; files checked with djpeg/cjpeg, the clipboard with xclip.
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::Pattern;
using testing_support::runCommand;
using testing_support::sameRgb;
using testing_support::waitUntil;

namespace {

bool Xdotool(const QStringList& args) {
    return runCommand(QStringLiteral("xdotool"), args).ok();
}

// Whether the program shows a window of that title.
bool Visible(const testing_support::QuorbelProcess& program, const char* title) {
    return !program.visibleWindow(QString::fromLatin1(title)).isEmpty();
}

QString Num(int n) {
    return QString::number(n);
}

class SelectionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The save folder: the desktop folder of a home of the test's own.
        desktop = home.filePath(QStringLiteral("Desktop"));
        ASSERT_TRUE(QDir().mkpath(desktop));
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
        QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        dirs.close();

        // A still background: the root window tiled with the pattern.
        const QImage root = testing_support::grabRootWithImport();
        ASSERT_FALSE(root.isNull());
        QFile ppm(home.filePath(QStringLiteral("pattern.ppm")));
        ASSERT_TRUE(ppm.open(QIODevice::WriteOnly));
        ppm.write(testing_support::toPpm(Pattern(root.size())));
        ppm.close();
        // display's exit status says nothing here (1 after setting the root).
        runCommand(QStringLiteral("display"), {"-window", "root", ppm.fileName()});

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DESKTOP_DIR"), desktop);
        const QString runtime = home.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        quorbel.run(env, home.path());
        mainWindow = quorbel.mainWindowShown();
        ASSERT_FALSE(mainWindow.isEmpty());

        // What the user sees: the pattern, with the main window in the middle.
        ASSERT_TRUE(waitUntil([&] {
            frozen = testing_support::grabRootWithImport();
            return sameRgb(frozen.copy(0, 0, 300, 200), Pattern(root.size()).copy(0, 0, 300, 200));
        }));

        // "Selection" mode: its box sits at (16, 48) in the frame at (160, 0).
        ASSERT_TRUE(Xdotool({"mousemove", "--window", mainWindow, "200", "56", "click", "1"}));
    }

    void TearDown() override {
        quorbel.terminate();
        if (!quorbel.waitForFinished(10000)) {
            quorbel.kill();
            quorbel.waitForFinished();
        }
    }

    // Presses Capture and waits for the overlay to cover the screen, the program gone.
    void StartCapture() {
        ASSERT_TRUE(Xdotool({"mousemove", "--window", mainWindow, "197", "92", "click", "1"}));
        ASSERT_TRUE(waitUntil(
            [&] { return Visible(quorbel, "CaptureRectForm") && !Visible(quorbel, "Quorbel"); }));
    }

    void WaitForTheProgramBack() {
        ASSERT_TRUE(waitUntil(
            [&] { return Visible(quorbel, "Quorbel") && !Visible(quorbel, "CaptureRectForm"); }));
    }

    void Drag(QPoint from, QPoint to) {
        const QPoint a = from + (to - from) / 3;
        const QPoint b = from + (to - from) * 2 / 3;
        ASSERT_TRUE(Xdotool({"mousemove", Num(from.x()), Num(from.y()), "mousedown", "1",
                             "mousemove", Num(a.x()), Num(a.y()), "mousemove", Num(b.x()),
                             Num(b.y()), "mousemove", Num(to.x()), Num(to.y()), "mouseup", "1"}));
    }

    QString FileNumber(int n) const {
        return QDir(desktop).filePath(QStringLiteral("capture%1.jpg").arg(n));
    }

    QImage Decoded(int n) const {
        QFile f(FileNumber(n));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return testing_support::decodeWithDjpeg(f.readAll());
    }

    QStringList JpegFiles() const {
        return QDir(desktop).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }

    QImage ClipboardImage() const {
        const auto r = runCommand(QStringLiteral("xclip"),
                                  {"-selection", "clipboard", "-t", "image/png", "-o"});
        return r.ok() ? QImage::fromData(r.out, "PNG").convertToFormat(QImage::Format_RGB32)
                      : QImage();
    }

    bool ClipboardEmpty() const {
        const auto r =
            runCommand(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "TARGETS", "-o"});
        return !r.ok() || !r.out.contains("image/");
    }

    // A drag right and down: the file numbered n holds exactly the frozen rectangle (as
    // libjpeg writes it at quality 90), and so does the clipboard.
    void SelectAndCheck(int n, QRect rect) {
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        ASSERT_NO_FATAL_FAILURE(
            Drag(rect.topLeft(), rect.topLeft() + QPoint(rect.width(), rect.height())));
        const QImage expected = frozen.copy(rect);
        const QImage asEncoded =
            testing_support::decodeWithDjpeg(testing_support::encodeWithCjpeg(expected));
        ASSERT_FALSE(asEncoded.isNull());
        ASSERT_TRUE(waitUntil([&] { return !Decoded(n).isNull(); }, 20000)) << "no file " << n;
        EXPECT_TRUE(sameRgb(Decoded(n), asEncoded)) << "file " << n;
        ASSERT_NO_FATAL_FAILURE(WaitForTheProgramBack());
        EXPECT_TRUE(sameRgb(ClipboardImage(), expected)) << "clipboard after file " << n;
    }

    QTemporaryDir home;
    QString desktop;
    testing_support::QuorbelProcess quorbel;
    QString mainWindow;
    QImage frozen;
};

TEST_F(SelectionEndToEnd, SavesExactlyTheDraggedRectangleAndNothingForTheOtherWaysOut) {
    ASSERT_NO_FATAL_FAILURE(SelectAndCheck(1, QRect(10, 20, 100, 50)));

    // Escape, and the window manager's close (Alt+F4 in openbox): no file, and the
    // clipboard keeps the last picture.
    for (const char* key : {"Escape", "alt+F4"}) {
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        ASSERT_TRUE(Xdotool({"mousemove", "300", "300", "key", "--clearmodifiers", key}));
        ASSERT_NO_FATAL_FAILURE(WaitForTheProgramBack());
        EXPECT_TRUE(sameRgb(ClipboardImage(), frozen.copy(10, 20, 100, 50))) << key;
        EXPECT_EQ(JpegFiles().size(), 1) << key;
    }

    // A click in place, a drag to the left and a drag upward: no file, and the empty
    // picture empties the clipboard. Each next selection starts fresh.
    const struct {
        const char* what;
        QPoint from, to;
    } empties[] = {
        {"click in place", {60, 60}, {60, 60}},
        {"drag to the left", {250, 100}, {150, 180}},
        {"drag upward", {100, 250}, {200, 150}},
    };
    const QRect nextSelections[] = {QRect(30, 40, 65, 48), QRect(200, 150, 60, 40),
                                    QRect(5, 300, 120, 33)};
    int n = 2;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        ASSERT_NO_FATAL_FAILURE(Drag(empties[i].from, empties[i].to));
        ASSERT_NO_FATAL_FAILURE(WaitForTheProgramBack());
        EXPECT_TRUE(ClipboardEmpty()) << empties[i].what;
        EXPECT_EQ(JpegFiles().size(), qsizetype(n - 1)) << empties[i].what;

        ASSERT_NO_FATAL_FAILURE(SelectAndCheck(n, nextSelections[i]));
        ++n;
    }
    EXPECT_EQ(JpegFiles(),
              QStringList({"capture1.jpg", "capture2.jpg", "capture3.jpg", "capture4.jpg"}));
}

} // namespace
