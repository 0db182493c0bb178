// x-server: --screen 2560x1024x24 --monitors 2:1
// The selection overlay over two monitors under a Qt scale factor of 2, the right one
// primary: Qt speaks logical pixels and places a window by the screen under its centre,
// the overlay covers the whole root in device pixels all the same, and a drag across
// both monitors (real X input) selects exactly the device pixels under it.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

// Before main creates the application, which reads it.
const bool ScaledByTwo = qputenv("QT_SCALE_FACTOR", "2");

const QRect kDesktop(0, 0, 2560, 1024);
QImage TheDesktop;

class OverlayScaledTwoMonitors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TheDesktop = Pattern(kDesktop.size());
        QTemporaryDir dir;
        QFile ppm(dir.filePath(QStringLiteral("desktop.ppm")));
        ASSERT_TRUE(ppm.open(QIODevice::WriteOnly));
        ppm.write(testing_support::toPpm(TheDesktop));
        ppm.close();
        testing_support::runCommand(
            QStringLiteral("display"),
            {QStringLiteral("-window"), QStringLiteral("root"), ppm.fileName()});
        ASSERT_TRUE(sameRgb(testing_support::grabRootWithImport(), TheDesktop));
    }

    TOutlineTickSource ticks; // no tick of real time moves an outline here
};

// The window's rectangle on the root as the server has it, in device pixels.
QRect ServerGeometry(const QWidget& w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QRect rect;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto window = xcb_window_t(w.winId());
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    if (g && at)
        rect = QRect(at->dst_x, at->dst_y, g->width, g->height);
    std::free(g);
    std::free(at);
    xcb_disconnect(c);
    return rect;
}

} // namespace

TEST_F(OverlayScaledTwoMonitors, CoversTheRootInDevicePixels) {
    ASSERT_TRUE(ScaledByTwo);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    TCaptureRectForm form;
    ASSERT_EQ(form.devicePixelRatioF(), 2.0);
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), TheDesktop));
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.windowHandle()->isExposed(); }));
    EXPECT_EQ(ServerGeometry(form), kDesktop);
    // An outline across both monitors shows one picture pixel per screen pixel.
    Press(form, {600.5, 150.5});
    Move(form, {700.5, 210.5});
    EXPECT_EQ(QPoint(form.CurrentX(), form.CurrentY()), QPoint(1401, 421));
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
}

TEST_F(OverlayScaledTwoMonitors, ADragAcrossTheMonitorsSelectsTheDevicePixelsUnderIt) {
    const struct {
        QPoint from, to;
    } cases[] = {{{1201, 301}, {1401, 421}}, {{2000, 900}, {1000, 700}}, {{11, 21}, {111, 71}}};
    for (const auto& c : cases) {
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            ASSERT_TRUE(waitUntil([&] { return form.InputTaken(); }));
            const QPoint mid = (c.from + c.to) / 2;
            testing_support::runCommand(
                QStringLiteral("xdotool"),
                {"mousemove", QString::number(c.from.x()), QString::number(c.from.y()), "mousedown",
                 "1", "mousemove", QString::number(mid.x()), QString::number(mid.y()), "mousemove",
                 QString::number(c.to.x()), QString::number(c.to.y()), "mouseup", "1"});
        });
        const QRect selected(
            QPoint(std::min(c.from.x(), c.to.x()), std::min(c.from.y(), c.to.y())),
            QPoint(std::max(c.from.x(), c.to.x()) - 1, std::max(c.from.y(), c.to.y()) - 1));
        ASSERT_EQ(result, mrOk) << c.from.x() << "," << c.from.y();
        EXPECT_EQ(form.SelRect().toQRect(), selected) << c.from.x() << "," << c.from.y();
        EXPECT_TRUE(sameRgb(form.SelBitmap(), TheDesktop.copy(selected)))
            << c.from.x() << "," << c.from.y();
    }
}
