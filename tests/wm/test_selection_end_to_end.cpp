// x-server: --screen 2560x1024x24 --monitors 2
// The selection capture as a user works it: the real quorbel under openbox on a private X
// server with two monitors (the left one primary), driven with xdotool; files checked with
// djpeg/cjpeg, the clipboard with xclip.
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using testing_support::inputHeldElsewhere;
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
        // The overlay takes the pointer and the keyboard once it is on the screen: a key or
        // a click on the other monitor sent before that would go elsewhere.
        ASSERT_TRUE(waitUntil(inputHeldElsewhere));
        // The manager has not taken it: no frame, over the whole screen from its origin.
        const uint32_t overlay = quorbel.visibleWindow(QStringLiteral("CaptureRectForm")).toUInt();
        testing_support::XClient x;
        EXPECT_EQ(x.topLevelOf(overlay), overlay);
        EXPECT_TRUE(x.frameExtents(overlay).isEmpty());
        EXPECT_EQ(x.rootGeometry(overlay), QRect(QPoint(0, 0), frozen.size()));
    }

    void WaitForTheProgramBack() {
        ASSERT_TRUE(waitUntil(
            [&] { return Visible(quorbel, "Quorbel") && !Visible(quorbel, "CaptureRectForm"); }));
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

    QTemporaryDir home;
    QString desktop;
    testing_support::QuorbelProcess quorbel;
    QString mainWindow;
    QImage frozen;
};

TEST_F(SelectionEndToEnd, SavesTheRectangleTheOutlineShowedAndNothingForTheOtherWaysOut) {
    // xdotool's words, as one line.
    auto words = [](const QString& line) { return line.split(u' '); };
    auto drag = [&](QPoint from, QPoint to) {
        const QPoint third = (2 * from + to) / 3;
        return words(QStringLiteral("mousemove %1 %2 mousedown 1 mousemove %3 %4 mousemove %5 %6 "
                                    "mouseup 1")
                         .arg(from.x())
                         .arg(from.y())
                         .arg(third.x())
                         .arg(third.y())
                         .arg(to.x())
                         .arg(to.y()));
    };
    const struct {
        const char* what;
        QStringList xdotool; // empty: the window manager is asked to close the overlay
        QRect saved;         // empty: no file, and the clipboard keeps what it had
    } cases[] = {
        {"right and down", drag({10, 20}, {110, 70}), QRect(10, 20, 100, 50)},
        {"left and up", drag({210, 170}, {110, 120}), QRect(110, 120, 100, 50)},
        {"up and right", drag({30, 300}, {130, 250}), QRect(30, 250, 100, 50)},
        {"down and left", drag({400, 100}, {300, 160}), QRect(300, 100, 100, 60)},
        {"zero width", drag({500, 100}, {500, 200}), QRect()},
        {"zero height", drag({500, 100}, {600, 100}), QRect()},
        {"click in place", drag({60, 60}, {60, 60}), QRect()},
        {"Escape", words("mousemove 300 300 key Escape"), QRect()},
        {"right click in the middle of a drag",
         words("mousemove 20 400 mousedown 1 mousemove 60 440 mousemove 200 500 mousedown 3 "
               "mouseup 3 mousemove 120 460 mouseup 1"),
         QRect(20, 400, 100, 60)},
        // The overlay covers the other monitor too: a drag there, or across both, selects;
        // a click there is a selection of no pixels.
        {"on the other monitor", drag({1400, 100}, {1500, 180}), QRect(1400, 100, 100, 80)},
        {"across both monitors", drag({1350, 960}, {1200, 900}), QRect(1200, 900, 150, 60)},
        {"click on the other monitor", words("mousemove 1900 500 click 1"), QRect()},
        // The window system's close as a window manager sends it. (The manager does not
        // manage the overlay, and the overlay holds the keyboard and the pointer, so neither
        // its keys nor a task bar reach it while it is up.)
        {"the window system's close", {}, QRect()},
    };
    int files = 0;
    QImage onClipboard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(StartCapture());
        if (c.xdotool.isEmpty()) {
            const QString overlay = quorbel.visibleWindow(QStringLiteral("CaptureRectForm"));
            ASSERT_FALSE(overlay.isEmpty());
            testing_support::XClient().sendDeleteWindow(overlay.toUInt());
        } else {
            ASSERT_TRUE(Xdotool(c.xdotool));
        }
        ASSERT_NO_FATAL_FAILURE(WaitForTheProgramBack());
        if (!c.saved.isEmpty()) {
            ++files;
            const QImage expected = frozen.copy(c.saved);
            const QImage asEncoded =
                testing_support::decodeWithDjpeg(testing_support::encodeWithCjpeg(expected));
            ASSERT_TRUE(waitUntil([&] { return sameRgb(Decoded(files), asEncoded); }, 20000))
                << "file " << files;
            onClipboard = expected;
        }
        EXPECT_EQ(JpegFiles().size(), qsizetype(files));
        EXPECT_TRUE(sameRgb(ClipboardImage(), onClipboard));
    }
}

} // namespace
