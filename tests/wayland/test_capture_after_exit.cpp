// wayland-desktop: --screen 1280x720
// wayland-desktops: sway kwin gnome
// A command-line capture on each private headless desktop leaves its picture on the
// clipboard after the program has ended, as another program (wl-paste) reads it, where
// the desktop lets a program without a window keep it (data-control: sway, KWin); where
// not (GNOME), the program says so and still succeeds with the file.
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QSize OutputSize(1280, 720);

TEST(CaptureAfterExit, TheClipboardHoldsThePictureOnceTheProgramHasEnded) {
    const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), 9);
    Background background;
    ASSERT_TRUE(background.show(picture)) << "the known pixels never showed";
    QuorbelCommand q;
    ASSERT_TRUE(q.run({"--capture", "screen"})) << "it never ended";
    ASSERT_EQ(q.exitCode, 0) << q.err.toStdString();
    const QByteArray file = q.file("capture1.jpg");
    EXPECT_TRUE(file == encodeWithCjpeg(picture)) << "the file is not the screen";
    if (testDesktop() == Desktop::Gnome) {
        EXPECT_TRUE(q.err.contains("notice: the picture is not on the clipboard"))
            << q.err.toStdString();
        return;
    }
    EXPECT_TRUE(q.err.isEmpty()) << q.err.toStdString();
    EXPECT_TRUE(waitUntil([&] {
        const CommandResult jpeg = runCommand("wl-paste", {"--no-newline", "--type", "image/jpeg"});
        return clipboardPicture() == picture && jpeg.ok() && jpeg.out == file;
    })) << "the clipboard holds another picture";
}

} // namespace
