// x-server: --screen 800x600x8
// On a colormap (PseudoColor) display: the display is reported as one with a palette,
// and a capture fails with a clear error instead of handing out wrong pixels, with the
// program's windows back on the screen. (Qt starts on such a display but cannot paint
// its windows there, so this program does not support it further.)
#include "capture/DwenCapture.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/x11/X11Screen.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(PaletteDisplay, IsReportedAndRefusedWithAClearError) {
    EXPECT_TRUE(platform::x11::displayHasPalette());

    QImage picture(10, 10, QImage::Format_RGB32);
    try {
        platform::screen().grab(picture, QRect(0, 0, 10, 10));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_TRUE(e.message().startsWith("Unsupported screen format: depth 8")) << e.what();
    }

    QWidget own;
    own.setGeometry(10, 10, 100, 100);
    own.show();
    TDwenScreenCapture capture;
    capture.setDelay(0);
    EXPECT_THROW(capture.CaptureDesktop(), platform::Exception);
    EXPECT_TRUE(own.isVisible());
    EXPECT_TRUE(capture.Bitmap().size() == QSize(800, 600)) << "made before the grab failed";
}
