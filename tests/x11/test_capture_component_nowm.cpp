// The capture component on an X server without a window manager: whole-screen and
// active-window (input focus) captures, the program's own window withdrawn and brought
// back, the clipboard as xclip reads it, OnCapture, and the failure paths.
#include "capture/DwenCapture.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "tests/support/CaptureHelpers.h"

#include <QApplication>
#include <QBuffer>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Each window gets a flat colour of its own, so a window that is shown, hidden or placed wrongly
// turns up as a pixel difference in the comparisons below.
constexpr QRgb kBackground = qRgb(0x10, 0x60, 0x30);
constexpr QRgb kOwnColour = qRgb(0x00, 0x40, 0xc0);
constexpr QRgb kOtherColour = qRgb(0xc0, 0x40, 0x00);
constexpr QRect kOwnRect(100, 100, 300, 200);
constexpr QRect kOtherInside(704, 104, 300, 200); // the other program's window
constexpr int kOtherBorder = 4;
// The literal 4s must stay equal to kOtherBorder. The inside starts at 704,104 and measures 300 x
// 200, so the outer rectangle starts at 700,100 and measures 308 x 208.
constexpr QRect kOtherOuter = kOtherInside.adjusted(-4, -4, 4, 4);

class CaptureNoWm : public ::testing::Test {
protected:
    void SetUp() override {
        root = platform::screen().desktopRect();
        // Created first, so that it lies below the two windows that follow and hides whatever the
        // root shows.
        x.createWindow({.rect = root, .colour = kBackground});
        // X places a window by the outer corner of its border but sizes it without the border,
        // hence the corner of one rectangle with the size of the other.
        other = x.createWindow({.rect = QRect(kOtherOuter.topLeft(), kOtherInside.size()),
                                .colour = kOtherColour,
                                .border = kOtherBorder,
                                .borderColour = qRgb(0xff, 0xff, 0x00),
                                .overrideRedirect = false});
        own.show();
        // Mapping a window is asynchronous: without the wait a test could read the screen before
        // the own window is painted.
        ASSERT_TRUE(waitUntil([&] { return own.onScreen(x); }));
        capture.setDelay(0);
    }
    // The check is set by a free function and would outlive the fixture. Clearing it here also
    // covers a test that left early through a failed ASSERT.
    void TearDown() override { platform::test_seam::setClipboardOwnershipCheck(nullptr); }

    // The screen as it is now, except that the own window is replaced by what lies below.
    QImage screenWithoutOwnWindow() {
        // Reads the live screen, so call it before the capture it is compared with. Painting plain
        // kBackground is right only because the own window (x 100 to 399) does not overlap the
        // other one, which starts at x 700.
        QImage expected = x.rootImage(root);
        for (int py = kOwnRect.top(); py <= kOwnRect.bottom(); ++py)
            for (int px = kOwnRect.left(); px <= kOwnRect.right(); ++px)
                expected.setPixel(px, py, kBackground);
        return expected;
    }

    XClient x;
    QRect root;
    uint32_t other = 0;
    OwnWindow own{kOwnRect, kOwnColour};
    TDwenScreenCapture capture;
};

TEST_F(CaptureNoWm, DesktopShowsTheOwnWindowOnlyWithoutMinimize) {
    own.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &own; }));
    // The order matters: the pass without Minimize expects the own window in the picture, so it
    // relies on the first pass having waited for the window to return.
    for (const bool minimize : {true, false}) {
        SCOPED_TRACE(minimize ? "Minimize on" : "Minimize off");
        capture.setMinimize(minimize);
        const QImage expected = minimize ? screenWithoutOwnWindow() : x.rootImage(root);
        // Starts as true, so that with Minimize on a handler that never runs fails the check
        // below.
        bool ownVisibleDuringEvent = true;
        capture.OnCapture = [&](QObject*) { ownVisibleDuringEvent = own.isVisible(); };

        const QImage picture = capture.CaptureDesktop();

        EXPECT_TRUE(samePixels(picture, expected));
        EXPECT_TRUE(samePixels(capture.Bitmap(), expected));
        EXPECT_EQ(ownVisibleDuringEvent, !minimize) << "OnCapture runs before the restore";
        EXPECT_TRUE(own.isVisible());
        // isVisible() is Qt's own state and changes at once. Being on the screen and active again
        // depends on events from the server, so this part has to be waited for.
        EXPECT_TRUE(waitUntil([&] {
            return own.onScreen(x) && QApplication::activeWindow() == &own;
        })) << "the own window is back and active";
    }
}

TEST_F(CaptureNoWm, ActiveWindowIsTheInputFocusWithItsBorder) {
    x.focus(other);
    capture.setMinimize(true);
    // Taken before the capture. The border belongs to the picture, so the expected size is 308 x
    // 208 and not the window's 300 x 200.
    const QImage expected = x.rootImage(kOtherOuter);

    const QImage picture = capture.CaptureActiveWindow();

    EXPECT_TRUE(samePixels(picture, expected));
    EXPECT_EQ(picture.size(), kOtherOuter.size());
}

TEST_F(CaptureNoWm, ActiveWindowWithoutMinimizeIsTheOwnWindowWhenItHasTheFocus) {
    own.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &own; }));
    capture.setMinimize(false);

    const QImage picture = capture.CaptureActiveWindow();

    // The screen can be read after the capture here, because without Minimize the own window stays
    // up. With no window manager there is no frame, so frameGeometry() has the size of kOwnRect.
    EXPECT_TRUE(samePixels(picture, x.rootImage(own.frameGeometry())));
    EXPECT_EQ(picture.size(), kOwnRect.size());
}

TEST_F(CaptureNoWm, NoActiveWindowAtAllCapturesTheDesktop) {
    capture.setMinimize(false);
    const uint32_t noWindow[] = {0 /* None */, 1 /* PointerRoot */};
    // Neither value names a window that could be grabbed, so both must fall back to the whole
    // desktop.
    for (const uint32_t focus : noWindow) {
        x.focus(focus);
        const QImage picture = capture.CaptureActiveWindow();
        EXPECT_TRUE(samePixels(picture, x.rootImage(root))) << "focus " << focus;
    }
}

TEST_F(CaptureNoWm, ClipboardHoldsThePictureAfterACaptureWithAuto) {
    ASSERT_TRUE(setClipboardTextFromAnotherProgram("earlier text"));
    capture.setMinimize(false);
    const QImage picture = capture.CaptureActiveWindow(); // the desktop: nothing has focus

    const CommandResult png = readClipboard(QStringLiteral("image/png"));
    ASSERT_TRUE(png.ok()) << png.err.constData();
    // PNG is lossless, so the pixels another program reads can be compared exactly.
    EXPECT_TRUE(samePixels(QImage::fromData(png.out, "PNG"), picture));
    EXPECT_FALSE(readClipboard(QStringLiteral("UTF8_STRING")).out.contains("earlier text"))
        << "the earlier contents are gone";
}

TEST_F(CaptureNoWm, ClipboardKeepsItsContentsWithoutAuto) {
    ASSERT_TRUE(setClipboardTextFromAnotherProgram("earlier text"));
    // Auto is what copies a capture to the clipboard. The test above leaves it at its default and
    // finds the picture there.
    capture.setAuto(false);
    capture.setMinimize(false);
    capture.CaptureDesktop();

    const CommandResult text = readClipboard(QStringLiteral("UTF8_STRING"));
    EXPECT_EQ(text.out, "earlier text");
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
}

TEST_F(CaptureNoWm, CopyingAnEmptyPictureEmptiesTheClipboard) {
    ASSERT_TRUE(setClipboardTextFromAnotherProgram("earlier text"));
    TDwenScreenCapture fresh; // nothing captured yet: FBitmap is empty
    EXPECT_NO_THROW(fresh.CopyToClipboard());
    EXPECT_FALSE(readClipboard(QStringLiteral("TARGETS")).ok()) << "no owner, nothing to read";
}

TEST_F(CaptureNoWm, OnCaptureFiresOnceWithTheComponentAfterTheClipboardCopy) {
    capture.setMinimize(true);
    int calls = 0;
    QObject* sender = nullptr;
    bool clipboardOwned = false;
    capture.OnCapture = [&](QObject* s) {
        ++calls;
        // Looked up inside the handler: the same check after CaptureDesktop() returned would not
        // show that the copy came before the event.
        sender = s;
        clipboardOwned = QGuiApplication::clipboard()->ownsClipboard() &&
                         QGuiApplication::clipboard()->image().size() == capture.Bitmap().size();
    };
    capture.CaptureDesktop();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, &capture);
    EXPECT_TRUE(clipboardOwned);
}

TEST_F(CaptureNoWm, EarlierPicturesKeepTheirPixelsAndSameSizeCapturesReuseTheBitmap) {
    capture.setMinimize(false);
    capture.setAuto(false);
    const QImage first = capture.CaptureDesktop();
    // copy() makes separate pixels. A plain assignment would share them with `first`, and the
    // comparison below could not notice a later capture drawing into them.
    const QImage firstCopy = first.copy();

    x.setColour(other, qRgb(0x33, 0x33, 0x33));
    QImage second = capture.CaptureDesktop();
    EXPECT_TRUE(samePixels(first, firstCopy)) << "the first picture is its own";
    EXPECT_NE(second.pixel(kOtherInside.center()), first.pixel(kOtherInside.center()));

    // Nobody else holds the bitmap's pixels now: the next capture of the same size draws
    // into the same storage. (A fresh picture would be made before the old one is freed,
    // so it could not land at the same address.)
    second = QImage();
    // constBits() never detaches, so reading the address does not itself move the pixels.
    const uchar* storage = capture.Bitmap().constBits();
    capture.CaptureDesktop();
    EXPECT_EQ(capture.Bitmap().constBits(), storage);

    // Another size: exactly the new width and height.
    x.focus(other);
    // The bitmap goes from the whole desktop to 308 x 208, so storage kept from a larger picture
    // must not show in its size.
    capture.CaptureActiveWindow();
    EXPECT_EQ(capture.Bitmap().size(), kOtherOuter.size());
}

TEST_F(CaptureNoWm, ClipboardRefusalFailsTheCaptureAfterRestoringTheWindows) {
    platform::test_seam::setClipboardOwnershipCheck([] { return false; });
    capture.setMinimize(true);
    int calls = 0;
    capture.OnCapture = [&](QObject*) { ++calls; };
    bool visibleWhenCaught = false;
    try {
        capture.CaptureDesktop();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot open clipboard");
        // Noted inside the catch block, which shows that the windows were back before the
        // exception reached the caller.
        visibleWhenCaught = own.isVisible();
    }
    EXPECT_TRUE(visibleWhenCaught);
    EXPECT_EQ(calls, 0);
    // The bitmap is filled before the clipboard is tried, so a refusal loses the copy and the
    // event but not the picture.
    EXPECT_EQ(capture.Bitmap().size(), root.size()) << "FBitmap already holds the new picture";
}

TEST_F(CaptureNoWm, AFailingHandlerPropagatesAfterTheRestore) {
    capture.setMinimize(true);
    // The handler runs while the own window is still withdrawn, so its exception has to pass
    // through the restore on the way out.
    capture.OnCapture = [](QObject*) { throw platform::Exception(QStringLiteral("handler")); };
    bool visibleWhenCaught = false;
    try {
        capture.CaptureDesktop();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.message(), "handler");
        visibleWhenCaught = own.isVisible();
    }
    EXPECT_TRUE(visibleWhenCaught);
}

TEST_F(CaptureNoWm, ANegativeDelayWaitsNothingAndStillCaptures) {
    capture.setDelay(-1000);
    capture.setMinimize(false);
    // The two arguments may be evaluated in either order, which is harmless because nothing on the
    // screen changes between them.
    EXPECT_TRUE(samePixels(capture.CaptureDesktop(), x.rootImage(root)));
}

} // namespace
