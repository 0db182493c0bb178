// x-server: --screen 800x600x16
// A freeze that fails (the grab refuses a 16-bit display): the error is shown, and the
// overlay still covers the screen, black, with no selection, marching from phase 128, and
// the user can still leave it.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <gtest/gtest.h>

using namespace overlay_testing;

TEST(OverlayFailedFreeze, ShowsTheErrorAndStillCoversTheScreen) {
    // Whatever error box comes up is read and closed, as a user would.
    QStringList shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->accept();
        }
    });
    answer.start(10);

    DashPhase = 8;
    TCaptureRectForm form;
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Unsupported screen format")) << shown[0].toStdString();

    QImage black(800, 600, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_EQ(form.ScreenBitmap(), black);
    EXPECT_EQ(form.Surface(), black);
    EXPECT_EQ(form.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(DashPhase, 128);
    EXPECT_EQ(form.AnchorX() | form.AnchorY() | form.CurrentX() | form.CurrentY(), 0);
    EXPECT_EQ(form.Timer1.interval(), 100);
    EXPECT_TRUE(form.Timer1.isActive());

    EXPECT_EQ(RunModal(form, [&] { Key(form, Qt::Key_Escape); }), mrCancel);
    EXPECT_EQ(shown.size(), 1);
}
