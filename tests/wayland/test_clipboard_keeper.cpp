// The capture on the Wayland clipboard once the program has ended, on sway: a one-shot
// capture and the window program after Close leave the picture served (PNG with the
// screen's exact pixels, image/jpeg with the file's very bytes) by a keeper without a
// window, which gives way to the next capture and ends when another program copies; a
// copy another program made while the window program ran stays the clipboard after it.
// wl-copy and wl-paste play the other programs.
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace testing_support;
using namespace testing_support::controls;

namespace {

const QSize OutputSize(1280, 720);

QByteArray pasted(const char* type) {
    const CommandResult r = runCommand("wl-paste", {"--no-newline", "--type", type}, {}, 10000);
    return r.ok() ? r.out : QByteArray();
}

QStringList pastedTypes() {
    const CommandResult r = runCommand("wl-paste", {"--list-types"}, {}, 10000);
    return r.ok() ? QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

// Another program copies `text`; true once the clipboard holds it.
bool copyText(const QByteArray& text) {
    // wl-copy stays in the background to serve the text; its own output is not waited on.
    if (!QProcess::startDetached("wl-copy", {QString::fromLatin1(text)}))
        return false;
    return waitUntil([&] { return pasted("text/plain") == text; });
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The keepers serving this desktop's clipboard (each test program has a desktop of its
// own, named by its socket's path).
QList<int> keepers() {
    QList<int> found;
    const QByteArray display = "WAYLAND_DISPLAY=" + qgetenv("WAYLAND_DISPLAY");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray cmdline = fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.contains(QByteArray("--keep-clipboard\0", 17)) &&
            fileBytes(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(display))
            found.append(pid);
    }
    return found;
}

class WaylandClipboardKeeper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualInput().connected()) << "no virtual input on this desktop";
    }

    // What a reader finds: the capture `picture` saved as `jpeg`.
    static void expectClipboardHolds(const QImage& picture, const QByteArray& jpeg,
                                     const char* when) {
        EXPECT_TRUE(pastedTypes().contains(u"image/png")) << when;
        EXPECT_TRUE(pastedTypes().contains(u"image/jpeg")) << when;
        EXPECT_TRUE(readPng(pasted("image/png")) == picture) << when << ": not the screen's PNG";
        EXPECT_TRUE(pasted("image/jpeg") == jpeg) << when << ": image/jpeg is not the file";
    }

    Background background;
};

TEST_F(WaylandClipboardKeeper, OneShotCaptureStaysUntilTheNextCaptureOrAnotherCopy) {
    // Each capture of another screen: the keeper of the first gives way to the second's.
    for (const int seed : {3, 4}) {
        const std::string which = "capture of screen " + std::to_string(seed);
        const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), seed);
        ASSERT_TRUE(background.show(picture)) << which << ": the background never showed";
        QuorbelCommand quorbel;
        ASSERT_TRUE(quorbel.run({"--capture", "screen"})) << which << ": never ended";
        EXPECT_EQ(quorbel.exitCode, 0) << which;
        EXPECT_EQ(quorbel.err.toStdString(), "") << which << ": no notice where it is kept";
        const QByteArray jpeg = quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << which;
        expectClipboardHolds(picture, jpeg, which.c_str());
        EXPECT_TRUE(waitUntil([] { return keepers().size() == 1; }))
            << which << ": keepers: " << keepers().size();
    }
    ASSERT_TRUE(copyText("hello"));
    EXPECT_TRUE(waitUntil([] { return keepers().isEmpty(); }))
        << "the keeper still runs after another program's copy";
    EXPECT_EQ(pasted("text/plain").toStdString(), "hello") << "the keeper took it back";
}

TEST_F(WaylandClipboardKeeper, WindowProgramsCaptureStaysAfterCloseUnlessAnotherProgramCopied) {
    const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), 5);
    ASSERT_TRUE(background.show(picture)) << "the background never showed";
    for (const bool anotherCopy : {false, true}) {
        const char* when = anotherCopy ? "another program copied after the capture"
                                       : "nothing copied after the capture";
        WaylandQuorbel q;
        ASSERT_TRUE(q.started(QPoint(500, 300))) << when;
        // sway may drop the first click on a window it has just focused: clicked until
        // the window goes off the screen for the capture (it stays off for the delay).
        ASSERT_TRUE(waitUntil([&] {
            return q.click(CaptureButton) &&
                   waitUntil([&] { return q.windowRect().isEmpty(); }, 1500);
        })) << when
            << ": the click on Capture was never handled";
        const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << when;
        ASSERT_TRUE(q.mainWindowBack()) << when;
        // While it runs: the file's bytes, not the toolkit's own encoding of the picture.
        EXPECT_TRUE(waitUntil([&] { return pasted("image/jpeg") == jpeg; }))
            << when << ": image/jpeg is not the file while the program runs";
        if (anotherCopy) {
            ASSERT_TRUE(copyText("hello")) << when;
        }

        // Close, clicked until the program has gone (a window just back may miss a click).
        ASSERT_TRUE(waitUntil([&] {
            return q.click(CloseButton) && q.process.waitForFinished(1000);
        })) << when
            << ": Close never ended the program";
        EXPECT_EQ(q.process.exitCode(), 0) << when;
        if (anotherCopy) {
            EXPECT_EQ(pasted("text/plain").toStdString(), "hello")
                << when << ": the capture came back";
            EXPECT_TRUE(keepers().isEmpty()) << when << ": a keeper runs";
        } else {
            expectClipboardHolds(picture, jpeg, when);
            EXPECT_EQ(keepers().size(), 1) << when;
        }
        ASSERT_TRUE(copyText("clear")) << when; // no keeper left for the next case
        ASSERT_TRUE(waitUntil([] { return keepers().isEmpty(); })) << when;
    }
}

} // namespace
