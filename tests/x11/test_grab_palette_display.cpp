// x-server: --screen 800x600x8
// On a colormap (PseudoColor) display: the display is reported as one with a palette,
// a capture fails with a clear error instead of handing out wrong pixels, with the
// program's windows back on the screen, and the program itself says so and stops at
// start-up instead of crashing (Qt starts on such a display but cannot paint there).
#include "capture/DwenCapture.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/x11/X11Screen.h"
#include "tests/support/Peers.h"

#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

TEST(PaletteDisplay, IsReportedAndRefusedWithAClearError) {
    EXPECT_TRUE(platform::x11::displayHasPalette());

    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    try {
        platform::screen().grab(picture, QRect(0, 0, 10, 10));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_TRUE(e.message().startsWith("Unsupported screen format: depth 8")) << e.what();
    }
    EXPECT_EQ(picture.pixel(5, 5), qRgb(1, 2, 3)) << "the picture is left as it was";

    QWidget own;
    own.setGeometry(10, 10, 100, 100);
    own.show();
    TDwenScreenCapture capture;
    capture.setDelay(0);
    EXPECT_THROW(capture.CaptureDesktop(), platform::Exception);
    EXPECT_TRUE(own.isVisible());
    EXPECT_TRUE(capture.Bitmap().isNull()) << "FBitmap keeps what it held: nothing";
}

TEST(PaletteDisplay, TheProgramSaysWhyAndEndsAtStartUp) {
    QProcess quorbel;
    quorbel.start(testing_support::quorbelBinary(), {});
    ASSERT_TRUE(quorbel.waitForStarted());
    ASSERT_TRUE(quorbel.waitForFinished(30000));
    EXPECT_EQ(quorbel.exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(quorbel.exitCode(), 2);
    EXPECT_TRUE(quorbel.readAllStandardError().contains(
        "Quorbel: Unsupported screen format: depth 8 with a palette"));
}
