// The real quorbel binary as a Wayland program on a private headless sway, worked as a
// user would through a virtual pointer: its files checked with djpeg/cjpeg against the
// known background (and grim), its clipboard read with wl-paste, through each way of
// reading the screen (the compositor's screen copy, the desktop portal).
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace testing_support;
using namespace testing_support::controls;

namespace {

const QSize OutputSize(1280, 720);

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualInput().connected()) << "no virtual input on this desktop";
        picture = photoLike(OutputSize.width(), OutputSize.height(), 7);
        ASSERT_TRUE(background.show(picture)) << "the background never showed";
    }
    Background background;
    QImage picture;
};

TEST_F(WaylandEndToEnd, EntireScreenGivesTheScreensPixelsThroughEachWayOfReadingIt) {
    const QByteArray expectedJpeg = encodeWithCjpeg(picture);
    ASSERT_FALSE(expectedJpeg.isEmpty());
    for (const char* path : {"screencopy", "portal"}) {
        WaylandQuorbel q(QString::fromLatin1(path));
        ASSERT_TRUE(q.started(QPoint(500, 300))) << path;
        for (const char* name : {"capture1.jpg", "capture2.jpg"}) {
            ASSERT_TRUE(q.click(CaptureButton)) << path;
            const QByteArray jpeg = q.waitForJpeg(name);
            ASSERT_FALSE(jpeg.isEmpty())
                << path << ": " << name
                << " never came; files: " << q.files().join(", ").toStdString();
            // Byte for byte: none of the program's windows, no cursor, no other pixel.
            EXPECT_TRUE(jpeg == expectedJpeg) << path << ": " << name << " is not the screen";
            EXPECT_TRUE(q.mainWindowBack()) << path;
            EXPECT_TRUE(waitUntil([this] { return clipboardPicture() == picture; }))
                << path << ": " << name << ": the clipboard holds another picture";
        }
        EXPECT_EQ(q.files(), QStringList({"capture1.jpg", "capture2.jpg"})) << path;
    }
}

TEST_F(WaylandEndToEnd, ActiveWindowCapturesTheFocusedWindow) {
    // Another window, focused, with still content: a second Quorbel, away from the first.
    WaylandQuorbel other;
    ASSERT_TRUE(other.started(QPoint(40, 50)));
    ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == other.process.processId(); }));
    const QRect frame = other.main;
    QImage expected;
    // Its look settles once it has painted with the focus.
    ASSERT_TRUE(waitUntil([&] {
        const QImage now = grimPicture(frame);
        const bool same = !now.isNull() && now == expected;
        expected = now;
        return same;
    }));

    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(700, 400)));
    ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == q.process.processId(); }));
    ASSERT_TRUE(q.click(ActiveWindowBox));
    ASSERT_TRUE(q.click(CaptureButton));
    const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), frame.size());
    EXPECT_TRUE(jpeg == encodeWithCjpeg(expected)) << "not the other window";
    EXPECT_TRUE(q.mainWindowBack());
    EXPECT_TRUE(waitUntil([&] { return clipboardPicture() == expected; }));
}

TEST_F(WaylandEndToEnd, SelectionGivesTheDraggedRectangleOfTheFrozenScreen) {
    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(800, 500)));
    ASSERT_TRUE(q.click(SelectionBox));
    ASSERT_TRUE(q.click(CaptureButton));
    // The overlay covers the output.
    ASSERT_TRUE(waitUntil([&] { return q.windowRect() == QRect(QPoint(0, 0), OutputSize); }));
    const QRect selected(QPoint(100, 120), QPoint(339, 299));
    ASSERT_TRUE(q.input.drag(selected.topLeft(), selected.bottomRight() + QPoint(1, 1)));
    const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    const QImage expected = picture.copy(selected);
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), selected.size());
    EXPECT_TRUE(jpeg == encodeWithCjpeg(expected)) << "not the dragged rectangle";
    EXPECT_TRUE(q.mainWindowBack());
    EXPECT_TRUE(waitUntil([&] { return clipboardPicture() == expected; }));
}

} // namespace
