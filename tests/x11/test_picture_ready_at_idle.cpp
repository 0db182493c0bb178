// x-server: --screen 3840x2160x24
// The next picture's storage made ready at idle (after start-up, after a capture): the
// server fills it a strip at a time from the event loop. Whenever a capture comes (while
// that is still going on, or after it), its picture is the screen of that moment, and no
// later strip ever lands in a picture that has been handed out. The screen is large, so
// the storage takes several strips.
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"
#include "tests/support/CaptureHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr QRgb kBackground = qRgb(0x10, 0x60, 0x30);
constexpr QRgb kBefore = qRgb(0xc0, 0x40, 0x00);
constexpr QRgb kAfter = qRgb(0x20, 0x30, 0xd0);

// The event loop runs (the strips go on) for `ms`.
void idleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class PictureReadyAtIdle : public ::testing::Test {
protected:
    void SetUp() override {
        root = platform::screen().desktopRect();
        x.createWindow({.rect = root, .colour = kBackground});
        // Tall, so that it crosses every strip.
        band = x.createWindow({.rect = QRect(root.width() / 3, 0, root.width() / 3, root.height()),
                               .colour = kBefore});
        capture.setMinimize(false);
        capture.setAuto(false);
        capture.setDelay(0);
    }

    XClient x;
    QRect root;
    uint32_t band = 0;
    TDwenScreenCapture capture;
};

struct When {
    const char* name;
    int idleBeforeCapture; // ms of event loop between making ready and the capture
};

TEST_F(PictureReadyAtIdle, EveryPictureIsTheScreenOfItsMomentAndStaysAsItWas) {
    ASSERT_GT(qint64(root.width()) * root.height() * 4, qint64(8) << 20)
        << "the screen must take several strips";
    const When cases[] = {{"a capture at once, while the server fills the storage", 0},
                          {"a capture after the storage is ready", 1500}};
    for (const When& c : cases) {
        SCOPED_TRACE(c.name);
        x.setColour(band, kBefore);
        capture.ReadyTheNextPicture();
        idleFor(c.idleBeforeCapture);
        const QImage first = capture.CaptureDesktop();
        EXPECT_TRUE(samePixels(first, x.rootImage(root)));
        const QImage firstCopy = first.copy();

        // The screen changes; the storage of the next picture is made ready while the first
        // is still held; strips go on.
        x.setColour(band, kAfter);
        capture.ReadyTheNextPicture();
        idleFor(1500);
        EXPECT_TRUE(samePixels(first, firstCopy)) << "a strip landed in a picture handed out";

        const QImage second = capture.CaptureDesktop();
        EXPECT_TRUE(samePixels(second, x.rootImage(root)));
        EXPECT_EQ(second.pixel(root.center()), kAfter);
        EXPECT_TRUE(samePixels(first, firstCopy));
    }
}

} // namespace
