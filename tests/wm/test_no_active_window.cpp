// "--capture window" under openbox when no client window is active: the whole desktop,
// as with no active window at all. Openbox then parks the input focus on a window of its
// own (override-redirect, 1x1, off the screen) and names no active window: from its start
// until a window is first active it leaves _NET_ACTIVE_WINDOW unset, after a minimize it
// says None, after a close it goes on naming the window that is gone. The case of a real
// window in front shows the rule takes nothing from it.
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace testing_support;

namespace {

struct Outcome {
    int exitCode = -1;
    QString err;
};

Outcome captureWindow(const QString& folder) {
    QProcess quorbel;
    quorbel.start(quorbelBinary(), {"--capture", "window", "--delay", "0", "--folder", folder});
    Outcome run;
    if (quorbel.waitForFinished(60000) && quorbel.exitStatus() == QProcess::NormalExit)
        run.exitCode = quorbel.exitCode();
    run.err = QString::fromLocal8Bit(quorbel.readAllStandardError());
    return run;
}

// The window that has the input focus, as xdotool reads it; 0 when none does.
uint32_t focusWindow() {
    const CommandResult r = runCommand(QStringLiteral("xdotool"), {"getwindowfocus"});
    return r.ok() ? r.out.trimmed().toUInt() : 0;
}

} // namespace

TEST(NoActiveWindow, WithNoClientWindowActiveTheWindowCaptureIsTheWholeDesktop) {
    XClient x;
    const QRect desktop(QPoint(0, 0), QGuiApplication::primaryScreen()->size());
    // Every pixel differs from its neighbours: only the very desktop encodes to the same
    // bytes.
    const QImage background = Pattern(desktop.size()).convertToFormat(QImage::Format_RGB32);
    x.setRootPicture(background);
    const QByteArray desktopJpeg = encodeWithCjpeg(background);

    struct Case {
        const char* what;
        // Leaves the state to capture in; true when the window is gone.
        std::function<bool(uint32_t window)> leave;
        bool windowInFront = false;
    };
    const Case cases[] = {
        {"no window active since openbox started",
         [&x](uint32_t window) {
             x.destroyWindow(window);
             x.setNetActiveWindow(0); // unset, as openbox has it until a first activation
             return true;
         }},
        {"the only window minimized",
         [](uint32_t window) {
             return !runCommand("xdotool", {"windowminimize", QString::number(window)}).ok();
         }},
        {"the only window closed",
         [&x](uint32_t window) {
             x.destroyWindow(window);
             return true;
         }},
        {"a window in front", [](uint32_t) { return false; }, true},
    };
    for (const Case& c : cases) {
        const uint32_t window = x.createWindow({.rect = QRect(300, 200, 320, 240),
                                                .colour = qRgb(0xc0, 0x40, 0x00),
                                                .overrideRedirect = false,
                                                .title = QStringLiteral("another program")});
        ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == window; })) << c.what;
        const bool gone = c.leave(window);
        QRect expectedArea = desktop;
        if (c.windowInFront) {
            const QList<int> e = x.frameExtents(window); // left, right, top, bottom
            ASSERT_EQ(e.size(), 4) << c.what;
            expectedArea = x.rootGeometry(window).adjusted(-e[0], -e[2], e[1], e[3]);
        } else {
            // Nothing left on the screen but the desktop, and the focus on a window of
            // openbox's own, no client's.
            ASSERT_TRUE(waitUntil([&] { return x.rootImage(desktop) == background; })) << c.what;
            ASSERT_TRUE(waitUntil([&] {
                const uint32_t focus = focusWindow();
                return focus > 1 && focus != window && x.topLevelOf(focus) == focus;
            })) << c.what;
        }

        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const Outcome run = captureWindow(folder.path() + u'/');
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.err.toStdString();
        QFile file(folder.path() + QStringLiteral("/capture1.jpg"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.what;
        const QByteArray jpeg = file.readAll();
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), expectedArea.size()) << c.what;
        if (!c.windowInFront) {
            EXPECT_TRUE(jpeg == desktopJpeg) << c.what << ": not the pixels of the desktop";
        }

        if (!gone)
            x.destroyWindow(window);
    }
}
