// x-server: --screen 2560x1024x24 --monitors 2:1
// Two monitors side by side on one X screen, the right one primary: the selection
// overlay freezes and covers both, a drag (real X input) selects on either and across
// them, the keyboard and the size label work on the other monitor too, the whole-screen
// capture takes both, and the folder picker comes up on the active window's monitor.
#include "OverlayFixture.h"
#include "app/Unit2.h"
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

const QRect kLeft(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1280, 1024); // the primary monitor

// The pixels a drag between two points selects, whichever way it went: the far corner
// lies just outside.
QRect Spanned(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
}
const QRect kDesktop(0, 0, 2560, 1024);

// A drag with the real pointer, through the X server (xdotool), as a user makes it.
bool DragWithTheMouse(QPoint from, QPoint to) {
    const QPoint mid = (from + to) / 2;
    return testing_support::runCommand(
               QStringLiteral("xdotool"),
               {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                "mousemove", QString::number(mid.x()), QString::number(mid.y()), "mousemove",
                QString::number(to.x()), QString::number(to.y()), "mouseup", "1"})
        .ok();
}

void Type(QWidget& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1) {
    for (int i = 0; i < times; ++i) {
        QKeyEvent e(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&w, &e);
    }
}

QImage TheDesktop;

class TwoMonitors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pattern over the whole desktop, both monitors.
        TheDesktop = Pattern(platform::screen().desktopRect().size());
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
};

} // namespace

TEST_F(TwoMonitors, TheServerHasThem) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), kRight);
    EXPECT_EQ(platform::screen().desktopRect(), kDesktop);
    EXPECT_EQ(platform::screen().monitorRects(), (std::vector<QRect>{kRight, kLeft}));
}

TEST_F(TwoMonitors, TheOverlayFreezesAndCoversEveryMonitor) {
    TOutlineTickSource ticks; // no tick of real time moves the outline
    TCaptureRectForm form;
    EXPECT_EQ(form.geometry(), kDesktop);
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), TheDesktop));
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.windowHandle()->isExposed(); }));
    // Both monitors show the frozen picture, one pixel for one, with the outline drawn
    // across them.
    Press(form, {1200, 300});
    Move(form, {1350, 420});
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
    EXPECT_NE(form.Surface().pixel(1200, 300), TheDesktop.pixel(1200, 300));
    EXPECT_NE(form.Surface().pixel(1350, 420), TheDesktop.pixel(1350, 420));
}

TEST_F(TwoMonitors, ADragSelectsOnEitherMonitorAndAcrossThem) {
    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"on the other monitor", {10, 20}, {110, 70}},
        {"on the primary monitor", {1300, 30}, {1420, 110}},
        {"across, from the other monitor", {1200, 400}, {1400, 600}},
        {"across, from the primary, up and left", {1700, 900}, {1000, 700}},
        {"the whole of the other monitor", {0, 0}, {1280, 1023}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            ASSERT_TRUE(waitUntil([&] { return form.InputTaken(); }));
            ASSERT_TRUE(DragWithTheMouse(c.from, c.to));
        });
        const QRect selected = Spanned(c.from, c.to);
        ASSERT_EQ(result, mrOk);
        EXPECT_EQ(form.SelRect().toQRect(), selected);
        EXPECT_TRUE(sameRgb(form.SelBitmap(), TheDesktop.copy(selected)));
    }
}

TEST_F(TwoMonitors, EscapeAndTheKeyboardWorkOnTheOtherMonitor) {
    {
        TCaptureRectForm form;
        QCursor::setPos(300, 300);
        const int result = RunModal(form, [&] {
            ASSERT_TRUE(waitUntil([&] { return form.InputTaken(); }));
            ASSERT_TRUE(
                testing_support::runCommand(QStringLiteral("xdotool"), {"key", "Escape"}).ok());
        });
        EXPECT_EQ(result, mrCancel);
        EXPECT_TRUE(form.SelBitmap().isNull());
    }
    // From the other monitor over onto the primary, ten pixels a step; the size label
    // stays on the monitor of the moving corner, never astride both.
    TCaptureRectForm form;
    QCursor::setPos(1200, 100);
    QRect labelNearTheEdge, labelAcross;
    const int result = RunModal(form, [&] {
        ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == QPoint(1200, 100); }));
        Type(form, Qt::Key_Return);
        Type(form, Qt::Key_Right, Qt::ShiftModifier, 7);
        Type(form, Qt::Key_Down, Qt::ShiftModifier, 5);
        const QLabel* label = form.SizeLabel();
        ASSERT_TRUE(label && label->isVisible());
        labelNearTheEdge = label->geometry();
        Type(form, Qt::Key_Right, Qt::ShiftModifier, 2);
        labelAcross = label->geometry();
        Type(form, Qt::Key_Space);
    });
    ASSERT_EQ(result, mrOk);
    const QRect selected(1200, 100, 90, 50);
    EXPECT_EQ(form.SelRect().toQRect(), selected);
    EXPECT_TRUE(sameRgb(form.SelBitmap(), TheDesktop.copy(selected)));
    EXPECT_TRUE(kLeft.contains(labelNearTheEdge)) << "corner at 1270: the label turns back";
    EXPECT_TRUE(kRight.contains(labelAcross)) << "corner at 1290: the label follows it over";
}

TEST_F(TwoMonitors, TheWholeScreenCaptureTakesEveryMonitor) {
    TDwenScreenCapture capture;
    capture.setMinimize(false);
    capture.setDelay(0);
    capture.setAuto(false);
    EXPECT_TRUE(sameRgb(capture.CaptureDesktop(), TheDesktop));
}

TEST_F(TwoMonitors, TheFolderPickerComesUpOnTheActiveWindowsMonitor) {
    testing_support::FixtureHome home;
    TForm2 picker;
    QWidget active;
    active.setWindowTitle(QStringLiteral("the active window"));
    active.setGeometry(100, 100, 300, 200); // on the left monitor

    auto activate = [&](QPoint at) {
        active.move(at);
        active.show();
        active.activateWindow();
        return waitUntil([&] { return QApplication::activeWindow() == &active; });
    };
    auto showPicker = [&](std::optional<QPoint> at) {
        picker.hide();
        if (at)
            picker.move(*at);
        picker.show();
        return QTest::qWaitForWindowExposed(&picker);
    };
    ASSERT_TRUE(activate({100, 100}));
    const QSize outer = picker.frameGeometry().size(); // no window manager: no frame

    // The first showing centres it on the whole desktop, over both monitors.
    ASSERT_TRUE(showPicker(std::nullopt));
    EXPECT_EQ(picker.pos(), QPoint((2560 - 313) / 2, (1024 - 374) / 2));

    const struct {
        const char* what;
        QPoint activeAt;
        QPoint pickerAt;
        QPoint expected;
    } cases[] = {
        {"same offset on the active window's monitor", {100, 100}, {1400, 200}, {120, 200}},
        {"the other way", {1500, 300}, {40, 30}, {1320, 30}},
        {"kept inside the monitor",
         {100, 100},
         {2400, 900},
         {1280 - outer.width(), 1024 - outer.height()}},
        {"already on the active window's monitor", {100, 100}, {300, 300}, {300, 300}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(activate(c.activeAt)) << c.what;
        ASSERT_TRUE(showPicker(c.pickerAt)) << c.what;
        EXPECT_EQ(picker.pos(), c.expected) << c.what;
    }

    // Showing it while it is shown changes nothing.
    ASSERT_TRUE(activate({1500, 300}));
    picker.show();
    EXPECT_EQ(picker.pos(), cases[3].expected);
}
