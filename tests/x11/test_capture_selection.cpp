// TDwenScreenCapture::CaptureSelection on a private X server, with the user's part played
// on the overlay while its modal loop runs.
#include "OverlayFixture.h"
#include "app/CaptureCommand.h"
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "tests/support/Peers.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

// Empty until SetUpTestSuite fills it, since painting the root needs a running server. The tests
// only read it.
QImage ThePattern;

class CaptureSelection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThePattern = PutPatternOnRoot(); }

    void SetUp() override {
        capture.setDelay(0);
        // GoogleTest builds a new fixture for each test, so `events` starts at 0 every time;
        // within a test, compare it with a count taken beforehand.
        capture.OnCapture = [this](QObject* sender) {
            ++events;
            lastSender = sender;
        };
    }

    // Runs a selection capture; `user` acts on the overlay once it is on the screen. An
    // overlay the user never ends is closed after a while, so a fault fails, never hangs.
    std::optional<QImage> Capture(const std::function<void(TCaptureRectForm&)>& user) {
        // Stays empty when CaptureSelection reports that nothing was taken, which is how the tests
        // tell a cancelled selection from a picture.
        std::optional<QImage> result;
        WithUser(user, [&] { result = capture.CaptureSelection(); });
        return result;
    }

    // Runs `action`, which shows an overlay, with `user` acting on it.
    void WithUser(const std::function<void(TCaptureRectForm&)>& user,
                  const std::function<void()>& action) {
        // `action` does not return until the overlay has closed, so the user's part cannot simply
        // follow it. A timer that fires inside the modal loop plays it instead.
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // CaptureRectForm is null while no overlay exists, and input sent before the overlay
            // is visible would come too early.
            if (acted || !CaptureRectForm || !CaptureRectForm->isVisible())
                return;
            // Set before `user` runs, so that a timeout delivered during the call cannot start the
            // user's part a second time.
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
        action();
        // Without this a capture that never showed an overlay would look like one the user had
        // cancelled.
        EXPECT_TRUE(acted);
        EXPECT_EQ(CaptureRectForm, nullptr);
    }

    TOutlineTickSource ticks; // no tick of real time moves an outline here
    TDwenScreenCapture capture;
    int events = 0;
    QObject* lastSender = nullptr;
};

void Drag(TCaptureRectForm& form, QPoint from, QPoint to) {
    Press(form, from);
    // A click in place sends no move at all. Otherwise the drag passes through the middle, for
    // example 10,20 to 60,45 to 110,70.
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
    // Without a frame the red area itself starts at 0,0 and covers both the pixel polled below and
    // the whole drag.
    own.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette red;
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    own.setPalette(red);
    own.setAutoFillBackground(true);
    own.setGeometry(0, 0, 300, 300);
    own.show();

    // The wait at the top of the second pass also proves that the window withdrawn in the first
    // one is painted again.
    for (bool minimize : {true, false}) {
        // Painted (again, after the program came back).
        ASSERT_TRUE(waitUntil(
            [] { return testing_support::grabRootWithImport().pixel(50, 50) == qRgb(200, 0, 0); }));
        capture.setMinimize(minimize);
        const int eventsBefore = events;
        bool ownShownMeanwhile = true;
        const auto result = Capture([&](TCaptureRectForm& form) {
            ownShownMeanwhile = own.isVisible();
            // The end point is not part of the picture: x from 10 to 110 and y from 20 to 70 give
            // 100 x 50 pixels, the last at 109,69.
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

TEST_F(CaptureSelection, EveryDirectionGivesTheSameRectangle) {
    capture.setMinimize(false);
    // The drags use the corner 110,70 and not rect.bottomRight(), which is 109,69 in Qt. Whichever
    // corner the drag starts from, the right and bottom edges are left out.
    const QRect rect(10, 20, 100, 50);
    const struct {
        const char* what;
        QPoint from, to;
    } drags[] = {
        {"right and down", rect.topLeft(), {110, 70}},
        {"left and up", {110, 70}, rect.topLeft()},
        {"right and up", {10, 70}, {110, 20}},
        {"left and down", {110, 20}, {10, 70}},
    };
    for (const auto& d : drags) {
        const int eventsBefore = events;
        const auto result = Capture([&](TCaptureRectForm& f) { Drag(f, d.from, d.to); });
        ASSERT_TRUE(result.has_value()) << d.what;
        EXPECT_TRUE(sameRgb(*result, ThePattern.copy(rect))) << d.what;
        EXPECT_TRUE(sameRgb(capture.Bitmap(), *result)) << d.what;
        EXPECT_TRUE(sameRgb(QGuiApplication::clipboard()->image(), *result)) << d.what;
        EXPECT_EQ(events, eventsBefore + 1) << d.what;
    }
}

TEST_F(CaptureSelection, ASelectionWithNoPixelsLeavesPictureClipboardAndEventAlone) {
    capture.setMinimize(false);
    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"click in place", {50, 50}, {50, 50}},
        {"zero width", {100, 100}, {100, 150}},
        {"zero height", {100, 100}, {40, 100}},
    };
    // A picture from before, in the component and on the clipboard.
    const auto before = Capture([](TCaptureRectForm& f) { Drag(f, {0, 0}, {8, 8}); });
    // This 8 x 8 picture is what must survive. Against an empty bitmap and clipboard, a case that
    // wrongly cleared them would pass unnoticed.
    ASSERT_TRUE(before.has_value());
    // Two cases do move the mouse: 100,100 to 100,150 spans 0 x 50 and 100,100 to 40,100 spans 60
    // x 0. One empty side is enough for no picture.
    for (const auto& c : cases) {
        const int eventsBefore = events;
        const auto result = Capture([&](TCaptureRectForm& f) { Drag(f, c.from, c.to); });
        EXPECT_FALSE(result.has_value()) << c.what;
        EXPECT_TRUE(sameRgb(capture.Bitmap(), *before)) << c.what;
        EXPECT_TRUE(sameRgb(QGuiApplication::clipboard()->image(), *before)) << c.what;
        EXPECT_EQ(events, eventsBefore) << c.what;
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
        // The button is still down and 70 x 70 pixels are selected when Escape arrives, so the key
        // has to drop a selection that a release would have taken.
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

TEST_F(CaptureSelection, AClipboardThatRefusesStillGetsTheSelectionSaved) {
    capture.setMinimize(false);
    platform::test_seam::setClipboardOwnershipCheck([] { return false; });
    QTemporaryDir dir;
    CaptureOutcome outcome;
    WithUser(
        [](TCaptureRectForm& f) {
            Drag(f, {110, 70}, {10, 20});
        },
        [&] {
            outcome = RunCaptureCommand(capture,
                                        {CaptureMode::Selection, dir.path() + u'/', "capture", 0});
        });
    // Reset before the first ASSERT, which may leave the test early. This fixture has no TearDown,
    // so the refusal would otherwise carry over to later tests.
    platform::test_seam::setClipboardOwnershipCheck(nullptr);

    // Must stop the test here when there is no error: rethrowing a null exception pointer is
    // undefined behaviour.
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot open clipboard");
    }
    // The path is set although the outcome also carries an error: the command saves the picture
    // even when the copy fails. In an empty folder the first number is 1.
    EXPECT_EQ(outcome.path, dir.path() + "/capture1.jpg");
    QFile file(outcome.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing whole files checks the pixels and the encoding settings together. The drag ran up
    // and left, yet the saved rectangle starts at 10,20.
    EXPECT_TRUE(file.readAll() ==
                testing_support::encodeWithCjpeg(ThePattern.copy(10, 20, 100, 50)));
}
