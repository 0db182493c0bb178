// wayland-desktops: sway kwin gnome
// The window program's capture on the clipboard of each Wayland desktop, worked from the
// keyboard as a user would (Enter on Capture, which has the focus at start; Tab to Close).
// GNOME and KDE refuse the clipboard to a program without the keyboard focus, and the
// capture sets it while the window is off the screen: once the window is back and has
// the focus, the clipboard holds the capture, image/jpeg being the file's very bytes.
// After Close it stays where the desktop lets a program without a window serve it
// (sway, KDE: data-control), and a one-shot capture says so where it cannot (GNOME).
#include "tests/support/EndToEnd.h"
#include "tests/support/GnomeDesktop.h"
#include "tests/support/WaylandDesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

namespace {

// evdev key codes
const int Enter = 28, Tab = 15;

QString desktopName() {
    const QString name = qEnvironmentVariable("QUORBEL_TEST_DESKTOP");
    return name.isEmpty() ? QStringLiteral("sway") : name;
}

// Whether the desktop lets a program without a window serve the clipboard.
bool keepsAfterExit() {
    return desktopName() != u"gnome";
}

QByteArray pasted(const char* type) {
    const CommandResult r = runCommand("wl-paste", {"--no-newline", "--type", type}, {}, 10000);
    return r.ok() ? r.out : QByteArray();
}

// The PNG on the clipboard is the picture of `jpeg`: the same size, and no further from
// it than the file's quality 90 encoding goes (a PNG of another screen would be).
bool pngIsPictureOf(const QByteArray& png, const QByteArray& jpeg) {
    const QImage a = readPng(png);
    const QImage b = decodeWithDjpeg(jpeg);
    if (a.isNull() || a.size() != b.size())
        return false;
    long long difference = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            difference += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                          std::abs(qBlue(p) - qBlue(q));
        }
    return difference <= 4LL * a.width() * a.height(); // on average a few levels a channel
}

class WaylandClipboardFocus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VirtualInput().connected()) << "no input on this desktop"; }

    // The newest capture file of `q` once it is complete; empty when none came.
    static QByteArray newestCapture(const QuorbelRun& q) {
        const QStringList files = q.files();
        return files.isEmpty() ? QByteArray() : q.waitForJpeg(files.last());
    }

    VirtualInput input;
};

TEST_F(WaylandClipboardFocus, CaptureIsOnTheClipboardOnceTheWindowHasTheFocusAndAfterClose) {
    const std::string desktop = desktopName().toStdString();
    QuorbelRun q;
    ASSERT_TRUE(q.process.waitForStarted());
    const qint64 pid = q.process.processId();
    // Where the desktop tells, once the window has the focus; KWin does not tell: Enter is
    // pressed again should the press have come before the window had the focus (it then
    // went nowhere) and no capture has come for a long while.
    if (desktop == "sway") {
        ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == pid; }));
    } else if (desktop == "gnome") {
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<gnome::Window> w = gnome::focusedWindow();
            return w && w->pid == pid && w->visible;
        }));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return input.key(Enter) && waitUntil([&] { return !q.files().isEmpty(); }, 20000); },
        120000))
        << desktop << ": Enter on Capture was never handled";
    const QByteArray jpeg = newestCapture(q);
    ASSERT_FALSE(jpeg.isEmpty()) << desktop;

    // The window comes back; where the desktop does not give it the focus by itself, the
    // user does.
    if (desktop == "gnome") {
        EXPECT_TRUE(waitUntil([&] {
            const std::optional<gnome::Window> w = gnome::focusedWindow();
            return (w && w->pid == pid && w->visible) || gnome::activate(pid);
        }));
    }
    EXPECT_TRUE(waitUntil([&] { return pasted("image/jpeg") == jpeg; }, 30000))
        << desktop << ": image/jpeg is not the file once the window is back";
    EXPECT_TRUE(pngIsPictureOf(pasted("image/png"), jpeg))
        << desktop << ": image/png is not the capture";

    // Tab from Capture to Close (past the three mode boxes), then Enter.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(input.key(Tab)) << desktop;
    ASSERT_TRUE(input.key(Enter)) << desktop;
    ASSERT_TRUE(q.process.waitForFinished(30000)) << desktop << ": Close never ended it";
    if (keepsAfterExit()) {
        EXPECT_TRUE(pasted("image/jpeg") == jpeg) << desktop << ": gone after Close";
        EXPECT_TRUE(pngIsPictureOf(pasted("image/png"), jpeg)) << desktop;
    }
}

TEST_F(WaylandClipboardFocus, OneShotCaptureIsKeptOrSaysItIsNot) {
    const std::string desktop = desktopName().toStdString();
    QuorbelCommand quorbel;
    ASSERT_TRUE(quorbel.run({"--capture", "screen"})) << desktop << ": never ended";
    EXPECT_EQ(quorbel.exitCode, 0) << desktop;
    const QByteArray jpeg = quorbel.file("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty()) << desktop;
    if (keepsAfterExit()) {
        EXPECT_EQ(quorbel.err.toStdString(), "") << desktop;
        EXPECT_TRUE(pasted("image/jpeg") == jpeg) << desktop << ": not kept";
        EXPECT_TRUE(pngIsPictureOf(pasted("image/png"), jpeg)) << desktop;
    } else {
        EXPECT_EQ(quorbel.err.toStdString(),
                  "quorbel: notice: the picture is not on the clipboard: this desktop lets "
                  "only a program with the keyboard focus set the clipboard\n")
            << desktop;
    }
}

} // namespace
