// x-server: --screen 800x600x16
// A 16-bit true-colour display: its pixels do not fit the picture's layout, and the grab
// says so instead of handing out wrong pixels.
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/x11/X11Screen.h"

#include <gtest/gtest.h>

TEST(SixteenBitDisplay, GrabsAreRefusedWithAClearError) {
    EXPECT_FALSE(platform::x11::displayHasPalette());
    QImage picture(10, 10, QImage::Format_RGB32);
    try {
        platform::screen().grab(picture, QRect(0, 0, 10, 10));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_TRUE(e.message().startsWith("Unsupported screen format: depth 16")) << e.what();
    }
}
