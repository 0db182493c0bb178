// TDwenScreenCapture::CaptureSelection on a private X server, with the user's part played
// on the overlay while its modal loop runs.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "tests/support/Peers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

QImage ThePattern;

class CaptureSelection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThePattern = PutPatternOnRoot(); }

    void SetUp() override {
        capture.setDelay(0);
        capture.OnCapture = [this](QObject* sender) {
            ++events;
            lastSender = sender;
        };
    }

    // Runs a selection capture; `user` acts on the overlay once it is on the screen. An
    // overlay the user never ends is closed after a while, so a fault fails, never hangs.
    std::optional<QImage> Capture(const std::function<void(TCaptureRectForm&)>& user) {
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acted || !CaptureRectForm || !CaptureRectForm->isVisible())
                return;
            acted = true;
            user(*CaptureRectForm);
        });
        poll.start(5);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (CaptureRectForm)
                CaptureRectForm->close();
        });
        watchdog.start(30000);
        auto result = capture.CaptureSelection();
        EXPECT_TRUE(acted);
        EXPECT_EQ(CaptureRectForm, nullptr);
        return result;
    }

    TDwenScreenCapture capture;
    int events = 0;
    QObject* lastSender = nullptr;
};

void Drag(TCaptureRectForm& form, QPoint from, QPoint to) {
    Press(form, from);
    if (to != from) {
        Move(form, (from + to) / 2);
        Move(form, to);
    }
    Release(form, to);
}

} // namespace

TEST_F(CaptureSelection, TakesTheDraggedRectangleOfTheFrozenScreen) {
    // A window of the program's own over the dragged area: withdrawn around the capture
    // when Minimize is set, in the picture when it is not.
    QWidget own;
    own.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette red;
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    own.setPalette(red);
    own.setAutoFillBackground(true);
    own.setGeometry(0, 0, 300, 300);
    own.show();

    for (bool minimize : {true, false}) {
        // Painted (again, after the program came back).
        ASSERT_TRUE(waitUntil(
            [] { return testing_support::grabRootWithImport().pixel(50, 50) == qRgb(200, 0, 0); }));
        capture.setMinimize(minimize);
        const int eventsBefore = events;
        bool ownShownMeanwhile = true;
        const auto result = Capture([&](TCaptureRectForm& form) {
            ownShownMeanwhile = own.isVisible();
            Drag(form, {10, 20}, {110, 70});
        });

        ASSERT_TRUE(result.has_value()) << "minimize " << minimize;
        const QImage expected = minimize ? ThePattern.copy(10, 20, 100, 50) : [] {
            QImage red(100, 50, QImage::Format_RGB32);
            red.fill(qRgb(200, 0, 0));
            return red;
        }();
        EXPECT_TRUE(sameRgb(*result, expected)) << "minimize " << minimize;
        EXPECT_TRUE(sameRgb(capture.Bitmap(), *result));
        EXPECT_TRUE(sameRgb(QGuiApplication::clipboard()->image(), *result));
        EXPECT_EQ(events, eventsBefore + 1);
        EXPECT_EQ(lastSender, &capture);
        EXPECT_EQ(ownShownMeanwhile, !minimize);
        EXPECT_TRUE(own.isVisible()) << "the program's window comes back";
    }
}

TEST_F(CaptureSelection, ReleasesThatDoNotGoRightAndDownGiveAnEmptyPicture) {
    capture.setMinimize(false);
    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"click in place", {50, 50}, {50, 50}},
        {"drag left", {100, 100}, {40, 150}},
        {"drag up", {100, 100}, {150, 40}},
    };
    for (const auto& c : cases) {
        // A picture from before, in the component and on the clipboard.
        ASSERT_TRUE(Capture([](TCaptureRectForm& f) { Drag(f, {0, 0}, {8, 8}); }).has_value());
        ASSERT_FALSE(QGuiApplication::clipboard()->image().isNull());
        const int eventsBefore = events;

        const auto result = Capture([&](TCaptureRectForm& f) { Drag(f, c.from, c.to); });
        ASSERT_TRUE(result.has_value()) << c.what;
        EXPECT_TRUE(result->isNull()) << c.what;
        EXPECT_TRUE(capture.Bitmap().isNull()) << c.what;
        EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull()) << c.what;
        EXPECT_EQ(events, eventsBefore + 1) << c.what;
    }
}

TEST_F(CaptureSelection, EscapeLeavesPictureClipboardAndEventAlone) {
    capture.setMinimize(false);
    const auto first = Capture([](TCaptureRectForm& f) { Drag(f, {10, 20}, {110, 70}); });
    ASSERT_TRUE(first.has_value());
    const int eventsBefore = events;

    bool freshOverlay = false;
    const auto second = Capture([&](TCaptureRectForm& f) {
        // A new overlay: no selection yet, nothing drawn, nothing taken.
        freshOverlay = (f.AnchorX() | f.AnchorY() | f.CurrentX() | f.CurrentY()) == 0 &&
                       f.SelBitmap().isNull() && sameRgb(f.Surface(), f.ScreenBitmap());
        Press(f, {20, 20});
        Move(f, {90, 90});
        Key(f, Qt::Key_Escape);
    });
    EXPECT_TRUE(freshOverlay);
    EXPECT_FALSE(second.has_value());
    EXPECT_TRUE(sameRgb(capture.Bitmap(), *first));
    EXPECT_TRUE(sameRgb(QGuiApplication::clipboard()->image(), *first));
    EXPECT_EQ(events, eventsBefore);
}
