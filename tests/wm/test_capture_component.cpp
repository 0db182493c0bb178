// The capture component under a reparenting window manager (openbox): the active
// window is captured with its frame and title bar; the program's own windows leave the
// screen for the capture and come back, active; a minimized program comes back normal.
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"
#include "tests/support/CaptureHelpers.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr QRgb kBackground = qRgb(0x10, 0x60, 0x30);
constexpr QRgb kOtherColour = qRgb(0xc0, 0x40, 0x00);

class CaptureWithWm : public ::testing::Test {
protected:
    void SetUp() override {
        root = platform::screen().desktopRect();
        // Not a window: openbox stacks its frames below a window it does not manage.
        x.setRootColour(kBackground);
        other = x.createWindow({.rect = QRect(700, 300, 300, 200),
                                .colour = kOtherColour,
                                .overrideRedirect = false,
                                .title = QStringLiteral("another program")});
        ASSERT_TRUE(waitUntil([&] { return x.frameExtents(other).size() == 4; }));
        own.show();
        ASSERT_TRUE(waitUntil([&] { return own.onScreen(x); }));
        ASSERT_FALSE(frameOfOther().intersects(own.frameGeometry())) << "placement overlaps";
        capture.setDelay(0);
        capture.setAuto(false);
    }

    // The other program's window with the frame the window manager put around it.
    QRect frameOfOther() {
        const QList<int> e = x.frameExtents(other); // left, right, top, bottom
        return x.rootGeometry(other).adjusted(-e[0], -e[2], e[1], e[3]);
    }

    bool ownIsActive() {
        return QApplication::activeWindow() == &own && x.activeWindow() == uint32_t(own.winId());
    }

    XClient x;
    QRect root;
    uint32_t other = 0;
    OwnWindow own{QRect(100, 100, 300, 200), qRgb(0x00, 0x40, 0xc0)};
    TDwenScreenCapture capture;
};

TEST_F(CaptureWithWm, ActiveWindowComesWithItsFrameAndTitleBar) {
    ASSERT_EQ(runCommand("xdotool", {"windowactivate", "--sync", QString::number(other)}).exitCode,
              0);
    ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == other; }));
    capture.setMinimize(false);
    const QRect frame = frameOfOther();
    ASSERT_GT(frame.height(), x.rootGeometry(other).height()) << "a title bar at least";

    const QImage picture = capture.CaptureActiveWindow();

    EXPECT_EQ(picture.size(), frame.size());
    EXPECT_TRUE(samePixels(picture, x.rootImage(frame)));
    const QRect client = x.rootGeometry(other).translated(-frame.topLeft());
    EXPECT_EQ(picture.pixel(client.center()), kOtherColour);
}

TEST_F(CaptureWithWm, WithMinimizeTheWindowThatBecomesActiveIsCaptured) {
    // The program's own window is active when the capture starts; once it is gone the
    // window manager activates the other program, within the component's normal delay.
    own.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return ownIsActive(); }));
    capture.setMinimize(true);
    capture.setDelay(TDwenScreenCapture::DefaultDelay);
    const QRect frame = frameOfOther();

    const QImage picture = capture.CaptureActiveWindow();

    // Its frame is drawn as active now, so only the client area is known exactly here.
    ASSERT_EQ(picture.size(), frame.size());
    const QRect client = x.rootGeometry(other).translated(-frame.topLeft());
    QImage expectedClient(client.size(), QImage::Format_RGB32);
    expectedClient.fill(kOtherColour);
    EXPECT_TRUE(samePixels(picture.copy(client), expectedClient));
    EXPECT_TRUE(waitUntil([&] { return own.onScreen(x) && ownIsActive(); }))
        << "the own window is back and active";
}

TEST_F(CaptureWithWm, OwnWindowIsInTheDesktopPictureOnlyWithoutMinimize) {
    own.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return ownIsActive(); }));
    for (const bool minimize : {true, false}) {
        SCOPED_TRACE(minimize ? "Minimize on" : "Minimize off");
        capture.setMinimize(minimize);
        const QPoint centre = own.centre();

        const QImage picture = capture.CaptureDesktop();

        EXPECT_EQ(picture.pixel(centre), minimize ? kBackground : own.colour());
        EXPECT_EQ(picture.pixel(frameOfOther().center()), kOtherColour);
        EXPECT_TRUE(waitUntil([&] { return own.onScreen(x) && ownIsActive(); }))
            << "the own window is back and active";
    }
}

TEST_F(CaptureWithWm, WindowsAndFramesAreOffTheScreenOnceTheProgramIsWithdrawn) {
    OwnWindow second(QRect(100, 400, 200, 100), qRgb(0x80, 0x80, 0x00));
    second.show();
    ASSERT_TRUE(waitUntil([&] { return second.onScreen(x); }));
    const uint32_t windows[] = {uint32_t(own.winId()), uint32_t(second.winId())};
    uint32_t frames[2];
    for (int i = 0; i < 2; ++i) {
        frames[i] = x.topLevelOf(windows[i]);
        ASSERT_NE(frames[i], windows[i]) << "openbox reparents into a frame";
    }
    {
        const platform::ApplicationMinimizer withdrawn(true);
        // No event processed, no wait: the server already shows neither.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(x.isViewable(windows[i]));
            EXPECT_FALSE(x.isViewable(frames[i]));
        }
    }
    EXPECT_TRUE(waitUntil([&] { return own.onScreen(x) && second.onScreen(x); }));
}

TEST_F(CaptureWithWm, AMinimizedProgramIsShownAfterTheCapture) {
    own.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return own.isMinimized() && !own.onScreen(x); }));
    capture.setMinimize(true);

    const QImage picture = capture.CaptureDesktop();

    EXPECT_EQ(picture.pixel(own.centre()), kBackground);
    EXPECT_TRUE(waitUntil([&] { return own.onScreen(x) && !own.isMinimized(); }));
}

} // namespace
