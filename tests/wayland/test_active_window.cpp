// The active window on sway, at output scales 1 and 2: another program's window with
// known pixels, focused, is captured by the real quorbel binary (--capture window) as
// exactly its rectangle in device pixels; and the program's own focused window is never
// the active window (the whole desktop is then the active surface).
#include "platform/screen/Screen.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QSize OutputSize(1280, 720); // device pixels, whatever the scale

class WaylandActiveWindow : public ::testing::Test {
protected:
    // The output at `scale`, showing a known background.
    bool desktopAt(int scale) {
        if (!swaymsg({"output", "HEADLESS-1", "scale", QString::number(scale)}))
            return false;
        background = photoLike(OutputSize.width(), OutputSize.height(), 11);
        return m_background.show(background);
    }
    QImage background;

private:
    Background m_background;
};

TEST_F(WaylandActiveWindow, CaptureWindowGivesTheFocusedWindowInDevicePixels) {
    for (const int scale : {1, 2}) {
        ASSERT_TRUE(desktopAt(scale)) << "scale " << scale;
        // 320 x 200 device pixels: 160 x 100 layout pixels at scale 2.
        const QImage known = Pattern(QSize(320, 200));
        KnownWindow window(known, scale);
        const QPoint at(100, 80); // layout pixels; device pixels (200, 160) at scale 2
        ASSERT_TRUE(window.focusedAt(at)) << "scale " << scale;
        ASSERT_EQ(window.rect(), QRect(at, known.size() / scale)) << "scale " << scale;
        // The compositor shows it pixel for pixel, where it says.
        ASSERT_TRUE(waitUntil([&] { return grimPicture(window.rect()) == known; }))
            << "scale " << scale;

        QuorbelCommand quorbel;
        ASSERT_TRUE(quorbel.run({"--capture", "window", "--delay", "0"}));
        EXPECT_EQ(quorbel.exitCode, 0) << "scale " << scale << ": " << quorbel.err.toStdString();
        const QByteArray jpeg = quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << "scale " << scale;
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), known.size()) << "scale " << scale;
        EXPECT_TRUE(jpeg == encodeWithCjpeg(known))
            << "scale " << scale << ": not the window's pixels";
    }
}

TEST_F(WaylandActiveWindow, TheProgramsOwnFocusedWindowIsNotTheActiveWindow) {
    // The window program hides itself before it asks, so its own window can have the
    // focus at that moment only in a program that stays on screen: this test program,
    // with the same back end.
    for (const int scale : {1, 2}) {
        ASSERT_TRUE(desktopAt(scale)) << "scale " << scale;
        QWidget own;
        own.resize(200, 150);
        own.show();
        const qint64 self = QCoreApplication::applicationPid();
        ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == self; }, 20000))
            << "scale " << scale;
        // As a capture does before it asks (hiding, here nothing): the back end has heard
        // everything the compositor said, the new scale too.
        platform::screen().hideWindows({});
        EXPECT_EQ(platform::screen().activeWindowRect(), std::nullopt)
            << "scale " << scale << ": the program's own window";

        // Another program's window, focused, is the active one (in device pixels).
        KnownWindow other(Pattern(QSize(240, 160)), scale);
        const QPoint at(60, 40);
        ASSERT_TRUE(other.focusedAt(at)) << "scale " << scale;
        EXPECT_EQ(platform::screen().activeWindowRect(), QRect(at * scale, QSize(240, 160)))
            << "scale " << scale;
    }
}

TEST_F(WaylandActiveWindow, TheWindowProgramAloneCapturesTheWholeDesktop) {
    ASSERT_TRUE(desktopAt(2));
    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(100, 60)));
    ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == q.process.processId(); }, 20000));
    ASSERT_TRUE(q.click(controls::ActiveWindowBox));
    ASSERT_TRUE(q.click(controls::CaptureButton));
    const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), OutputSize);
    EXPECT_TRUE(jpeg == encodeWithCjpeg(background)) << "not the whole desktop";
}

} // namespace
