// The clipboard around a capture of the real window program on sway: a copy another
// program makes before the program's window has the focus back stays the user's
// clipboard, whether made while the window is hidden or after it came back; without one,
// the capture's picture is on the clipboard once the window has the focus again (the
// program offers it again then, for compositors that refuse a copy from a program
// without the focus). wl-copy and wl-paste play the other program.
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;
using namespace testing_support::controls;

namespace {

const QSize OutputSize(1280, 720);

QByteArray pastedText() {
    const CommandResult r = runCommand("wl-paste", {"--no-newline", "--type", "text/plain"});
    return r.ok() ? r.out : QByteArray();
}

// Another program copies `text`; true once the clipboard holds it.
bool copyText(const QByteArray& text) {
    // wl-copy stays in the background to serve the text; its own output is not waited on.
    if (!QProcess::startDetached("wl-copy", {QString::fromLatin1(text)}))
        return false;
    return waitUntil([&] { return pastedText() == text; });
}

class WaylandClipboardReoffer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualInput().connected()) << "no virtual input on this desktop";
        picture = photoLike(OutputSize.width(), OutputSize.height(), 5);
        ASSERT_TRUE(background.show(picture)) << "the background never showed";
        // sway gives the focus to a window that comes back unless it asks for none, and
        // even then when no other window is there: another window takes it meanwhile.
        other = std::make_unique<KnownWindow>(OtherPicture, 1);
        ASSERT_TRUE(other->focusedAt(OtherAt));
    }

    // Captures the entire screen with `q` while its window comes back without the focus:
    // `meanwhile` runs once the window is off the screen, or once it is back (the
    // capture done). Then a click on Browse gives the window the focus and opens the
    // folder picker; once that shows, the program has handled the focus that came with
    // the click, and every clipboard offer it makes on getting it has reached the
    // compositor.
    void captureThenFocus(WaylandQuorbel& q, bool whileHidden,
                          const std::function<void()>& meanwhile) {
        const qint64 pid = q.process.processId();
        ASSERT_TRUE(swaymsg({"no_focus", QStringLiteral("[pid=%1]").arg(pid)}));
        // sway may not pass on the first click on a window it has just focused: clicked
        // until the window goes off the screen for the capture (it stays off for the
        // whole delay, long enough to be seen).
        ASSERT_TRUE(waitUntil([&] {
            return q.click(CaptureButton) &&
                   waitUntil([&] { return q.windowRect().isEmpty(); }, 1500);
        })) << "the click on Capture was never handled";
        if (whileHidden)
            meanwhile();
        ASSERT_FALSE(q.waitForJpeg("capture1.jpg").isEmpty());
        ASSERT_TRUE(q.mainWindowBack());
        ASSERT_NE(swayFocusedPid(), pid) << "the window came back focused";
        if (!whileHidden)
            meanwhile();

        // As a user goes back to it: a click on the window (on Browse). One that has just
        // come back may not take a click yet: clicked until it has (Browse again only
        // shows the same picker).
        ASSERT_TRUE(waitUntil([&] {
            return q.click(BrowseButton) &&
                   waitUntil([&] { return swayWindowsOf(pid).size() == 2; }, 1000);
        })) << "the click on Browse was never handled";
    }

    // The screen as the capture sees it: the background and the other window.
    QImage screen() const {
        QImage expected = picture.copy();
        for (int y = 0; y < OtherPicture.height(); ++y)
            for (int x = 0; x < OtherPicture.width(); ++x)
                expected.setPixel(OtherAt + QPoint(x, y), OtherPicture.pixel(x, y));
        return expected;
    }

    const QImage OtherPicture = Pattern(QSize(64, 48));
    const QPoint OtherAt{40, 40};
    Background background;
    QImage picture;
    std::unique_ptr<KnownWindow> other;
};

TEST_F(WaylandClipboardReoffer, AnotherProgramsCopyMadeBeforeTheFocusReturnsStays) {
    for (const bool whileHidden : {true, false}) {
        const char* when = whileHidden ? "copied while the window was hidden"
                                       : "copied after the window came back";
        WaylandQuorbel q;
        ASSERT_TRUE(q.started(QPoint(500, 300))) << when;
        ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == q.process.processId(); })) << when;
        bool copied = false;
        captureThenFocus(q, whileHidden, [&] { copied = copyText("hello"); });
        ASSERT_FALSE(HasFatalFailure()) << when;
        ASSERT_TRUE(copied) << when << ": wl-copy never set the clipboard";
        EXPECT_EQ(pastedText().toStdString(), "hello")
            << when << ": the program took the clipboard back";
    }
}

TEST_F(WaylandClipboardReoffer, WithoutAnotherCopyThePictureIsOnTheClipboard) {
    WaylandQuorbel q;
    ASSERT_TRUE(q.started(QPoint(500, 300)));
    ASSERT_TRUE(waitUntil([&] { return swayFocusedPid() == q.process.processId(); }));
    ASSERT_TRUE(copyText("before")); // not the picture, whatever happens to the first offer
    captureThenFocus(q, false, [] {});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(clipboardPicture() == screen()) << "the picture is not on the clipboard";
}

} // namespace
