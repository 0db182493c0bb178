// The selection overlay under a Qt scale factor of 2: Qt speaks logical pixels, the
// overlay device pixels. A drag must select exactly the device pixels under it, and the
// window must show its picture one image pixel per screen pixel.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

// Before main creates the application, which reads it.
const bool ScaledByTwo = qputenv("QT_SCALE_FACTOR", "2");

QImage ThePattern;

class OverlayScaled : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThePattern = PutPatternOnRoot(); }

    TOutlineTickSource ticks; // no tick of real time moves an outline here
};

} // namespace

TEST_F(OverlayScaled, FreezesDevicePixelsAndCoversTheScreen) {
    ASSERT_TRUE(ScaledByTwo);
    TCaptureRectForm form;
    ASSERT_EQ(form.devicePixelRatioF(), 2.0);
    EXPECT_EQ(form.ScreenBitmap().size(), platform::screen().primaryScreenRect().size());
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), ThePattern));
    EXPECT_EQ(form.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(form.geometry().size() * 2, platform::screen().primaryScreenRect().size());
}

TEST_F(OverlayScaled, ADragOnTheXServerSelectsExactlyTheDevicePixelsUnderIt) {
    // Odd device coordinates fall between two logical pixels.
    const struct {
        QPoint from, to;
    } cases[] = {{{11, 21}, {111, 71}}, {{10, 20}, {110, 70}}, {{301, 3}, {304, 6}}};
    for (const auto& c : cases) {
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            ASSERT_TRUE(waitUntil([&] { return form.windowHandle()->isExposed(); }));
            const QPoint mid = (c.from + c.to) / 2;
            testing_support::runCommand(
                QStringLiteral("xdotool"),
                {"mousemove", QString::number(c.from.x()), QString::number(c.from.y()), "mousedown",
                 "1", "mousemove", QString::number(mid.x()), QString::number(mid.y()), "mousemove",
                 QString::number(c.to.x()), QString::number(c.to.y()), "mouseup", "1"});
        });
        EXPECT_EQ(result, mrOk);
        EXPECT_EQ(form.SelRect(), (TRect{c.from.x(), c.from.y(), c.to.x(), c.to.y()}));
        EXPECT_TRUE(sameRgb(form.SelBitmap(), ThePattern.copy(QRect(c.from, c.to - QPoint(1, 1)))))
            << c.from.x() << "," << c.from.y();
    }
}

TEST_F(OverlayScaled, TheWindowShowsTheSurfaceOnePixelForOne) {
    TCaptureRectForm form;
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
    // Logical 5.5 is device pixel 11.
    Press(form, {5.5, 10.5});
    Move(form, {55.5, 35.5});
    EXPECT_EQ(QPoint(form.AnchorX(), form.AnchorY()), QPoint(11, 21));
    EXPECT_EQ(QPoint(form.CurrentX(), form.CurrentY()), QPoint(111, 71));
    EXPECT_EQ(form.Surface().pixel(11, 21) & 0xffffff, 0xffffffu);
    EXPECT_EQ(form.Surface().pixel(10, 21), form.ScreenBitmap().pixel(10, 21));

    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));

    Move(form, {30, 20}); // erases the old outline on the screen too
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
}
