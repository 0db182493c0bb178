// wayland-desktop: --screen 1280x720
// wayland-desktops: sway kwin gnome
// The real quorbel binary as a Wayland program on each private headless desktop (sway,
// KDE's KWin, GNOME), worked as a user would through the desktop's pointer: its files
// checked with djpeg/cjpeg against known pixels on the whole screen (and the desktop's
// own picture), its clipboard read with wl-paste, through each way of reading the screen
// the desktop has.
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace testing_support;
using namespace testing_support::controls;

namespace {

const QSize OutputSize(1280, 720);

// The ways of reading the screen a desktop has (QUORBEL_WAYLAND_GRAB; empty: the
// program's own choice).
QStringList grabPaths() {
    if (testDesktop() == Desktop::Sway)
        return {QStringLiteral("screencopy"), QStringLiteral("portal")};
    return {QString()};
}

// The clipboard holds `expected`, as another program reads it: the picture exact as PNG,
// and as JPEG the very bytes of the file.
bool clipboardHolds(const QImage& expected, const QByteArray& fileJpeg) {
    return waitUntil([&] {
        if (clipboardPicture() != expected)
            return false;
        const CommandResult jpeg = runCommand("wl-paste", {"--no-newline", "--type", "image/jpeg"});
        return jpeg.ok() && jpeg.out == fileJpeg;
    });
}

QString pathName(const QString& path) {
    return path.isEmpty() ? QStringLiteral("automatic") : path;
}

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualInput().connected()) << "no input peer on this desktop";
        picture = photoLike(OutputSize.width(), OutputSize.height(), 7);
        ASSERT_TRUE(background.show(picture)) << "the known pixels never showed";
    }
    Background background;
    QImage picture;
};

TEST_F(WaylandEndToEnd, EntireScreenGivesTheScreensPixelsThroughEachWayOfReadingIt) {
    const QByteArray expectedJpeg = encodeWithCjpeg(picture);
    ASSERT_FALSE(expectedJpeg.isEmpty());
    for (const QString& path : grabPaths()) {
        const std::string name_ = pathName(path).toStdString();
        WaylandQuorbel q(path);
        ASSERT_TRUE(q.started(QPoint(500, 300))) << name_;
        for (const char* name : {"capture1.jpg", "capture2.jpg"}) {
            ASSERT_TRUE(q.capture()) << name_ << ": the click on Capture was never handled";
            const QByteArray jpeg = q.waitForJpeg(name);
            ASSERT_FALSE(jpeg.isEmpty())
                << name_ << ": " << name
                << " never came; files: " << q.files().join(", ").toStdString();
            // Byte for byte: none of the program's windows, no pointer, no other pixel.
            EXPECT_TRUE(jpeg == expectedJpeg) << name_ << ": " << name << " is not the screen";
            EXPECT_TRUE(q.mainWindowBack()) << name_;
            EXPECT_TRUE(clipboardHolds(picture, jpeg))
                << name_ << ": " << name << ": the clipboard holds another picture";
        }
        EXPECT_EQ(q.files(), QStringList({"capture1.jpg", "capture2.jpg"})) << name_;
    }
}

TEST_F(WaylandEndToEnd, CommandLineEntireScreenWritesTheScreensPixels) {
    for (const QString& path : grabPaths()) {
        const std::string name_ = pathName(path).toStdString();
        QuorbelCommand q;
        if (!path.isEmpty())
            q.environment.insert("QUORBEL_WAYLAND_GRAB", path);
        ASSERT_TRUE(q.run({"--capture", "screen"})) << name_ << ": it never ended";
        EXPECT_EQ(q.exitCode, 0) << name_ << ": " << q.err.toStdString();
        EXPECT_EQ(q.out.trimmed(), q.desktop + QStringLiteral("/capture1.jpg")) << name_;
        EXPECT_TRUE(q.file("capture1.jpg") == encodeWithCjpeg(picture))
            << name_ << ": the file is not the screen";
    }
}

TEST_F(WaylandEndToEnd, ActiveWindowCapturesTheFocusedWindow) {
    // GNOME tells no program which window is in front: there, Active Window is GNOME's own
    // dialog, which gnome.active_window_dialog drives.
    if (testDesktop() == Desktop::Gnome)
        return;
    // Another program's window with known, still pixels, focused, away from the program.
    const QImage look = photoLike(320, 200, 11);
    KnownWindow other(look, 1);
    ASSERT_TRUE(other.focusedAt(QPoint(40, 50)));
    ASSERT_TRUE(waitUntil([&] { return desktopPicture(other.rect()) == look; }))
        << "the other window never showed its pixels";

    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(700, 400)));
    ASSERT_TRUE(waitUntil([&] { return focusedPid() == q.process.processId(); }));
    ASSERT_TRUE(q.toggle(ActiveWindowBox));
    ASSERT_TRUE(q.capture());
    const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), look.size());
    EXPECT_TRUE(jpeg == encodeWithCjpeg(look)) << "not the other window";
    EXPECT_TRUE(q.mainWindowBack());
    EXPECT_TRUE(clipboardHolds(look, jpeg));
}

TEST_F(WaylandEndToEnd, SelectionGivesTheDraggedRectangleOfTheFrozenScreen) {
    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(800, 500)));
    ASSERT_TRUE(q.toggle(SelectionBox));
    ASSERT_TRUE(q.capture());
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
    EXPECT_TRUE(clipboardHolds(expected, jpeg));
}

} // namespace
