// x-server: --screen 2560x1024x24 --monitors 2:1
// Two monitors side by side on one X screen, the right one primary: the selection
// overlay freezes, covers and selects on the primary monitor only, the whole-screen
// capture takes both, and the folder picker comes up on the active window's monitor.
#include "OverlayFixture.h"
#include "app/Unit2.h"
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

const QRect kLeft(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1280, 1024); // the primary monitor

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
    EXPECT_EQ(platform::screen().desktopRect(), QRect(0, 0, 2560, 1024));
}

TEST_F(TwoMonitors, TheOverlayFreezesCoversAndSelectsOnThePrimaryMonitorOnly) {
    TCaptureRectForm form;
    EXPECT_EQ(form.geometry(), kRight);
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), TheDesktop.copy(kRight)));

    const int result = RunModal(form, [&] {
        Press(form, {110, 70});
        Move(form, {60, 40});
        Move(form, {10, 20});
        Release(form, {10, 20});
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(sameRgb(form.SelBitmap(), TheDesktop.copy(kRight.x() + 10, 20, 100, 50)));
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
