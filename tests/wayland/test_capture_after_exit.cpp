// wayland-desktop: --screen 1280x720
// wayland-desktops: sway kwin gnome
// A command-line capture on each private headless desktop leaves its picture on the
// clipboard after the program has ended, as another program (wl-paste) reads it, where
// the desktop lets a program without a window keep it (data-control: sway, KWin); where
// not (GNOME), the program says so and still succeeds with the file. Whichever way the
// command line is answered (on sway the one-shot without the toolkit, else the window
// program), the user sees the same text, file and clipboard.
#include "tests/support/EndToEnd.h"
#include "tests/support/NoUnnamedFiles.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QSize OutputSize(1280, 720);

TEST(CaptureAfterExit, TheClipboardHoldsThePictureOnceTheProgramHasEnded) {
    const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), 9);
    Background background;
    ASSERT_TRUE(background.show(picture)) << "the known pixels never showed";
    QuorbelCommand q;
    ASSERT_TRUE(q.run({"--capture", "screen"})) << "it never ended";
    ASSERT_EQ(q.exitCode, 0) << q.err.toStdString();
    const QByteArray file = q.file("capture1.jpg");
    EXPECT_TRUE(file == encodeWithCjpeg(picture)) << "the file is not the screen";
    if (testDesktop() == Desktop::Gnome) {
        EXPECT_TRUE(q.err.contains("notice: the picture is not on the clipboard"))
            << q.err.toStdString();
        return;
    }
    EXPECT_TRUE(q.err.isEmpty()) << q.err.toStdString();
    EXPECT_TRUE(waitUntil([&] {
        const CommandResult jpeg = runCommand("wl-paste", {"--no-newline", "--type", "image/jpeg"});
        return clipboardPicture() == picture && jpeg.ok() && jpeg.out == file;
    })) << "the clipboard holds another picture";
}

TEST(CaptureAfterExit, AScreenCaptureIsTheSameWhicheverWayItIsTaken) {
    // GNOME keeps no clipboard after the program (the test above shows its notice).
    if (testDesktop() == Desktop::Gnome)
        return;
    // The one-shot takes a compositor with screen copy and data-control: sway's.
    const bool oneShotHere = testDesktop() == Desktop::Sway;
    const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), 13);
    Background background;
    ASSERT_TRUE(background.show(picture)) << "the known pixels never showed";
    const QByteArray expectedJpeg = encodeWithCjpeg(picture);
    struct Case {
        const char* what;
        QStringList args;
        bool oneShot;
        const char* file; // in the folder
        bool noUnnamedFiles = false;
    };
    const Case cases[] = {
        {"the one-shot, defaults",
         {"--capture", "screen", "--delay", "0"},
         oneShotHere,
         "capture1.jpg"},
        {"the one-shot, values joined to their options",
         {"--capture=screen", "--delay=0", "--name=joined"},
         oneShotHere,
         "joined1.jpg"},
        {"the window program, for a toolkit option",
         {"-platform", "wayland", "--capture", "screen", "--delay", "0"},
         false,
         "capture1.jpg"},
        {"the window program, for a folder without unnamed files",
         {"--capture", "screen", "--delay", "0"},
         false,
         "capture1.jpg",
         true},
    };
    for (const Case& c : cases) {
        QuorbelCommand q;
        QTemporaryDir account;
        q.environment.insert("LD_DEBUG", "libs");
        q.environment.insert("LD_DEBUG_OUTPUT", account.path() + QStringLiteral("/ld"));
        QStringList args = c.args;
        QString folder = q.desktop + u'/';
        if (c.noUnnamedFiles) {
            folder = q.home + QStringLiteral("/plain/");
            QDir().mkpath(folder);
            withoutUnnamedFiles(q.environment, folder, EOPNOTSUPP);
            args << "--folder" << folder;
        }
        ASSERT_TRUE(q.run(args)) << c.what << ": it never ended";
        EXPECT_EQ(q.exitCode, 0) << c.what << ": " << q.err.toStdString();
        EXPECT_EQ(q.out.toStdString(), (folder + QLatin1String(c.file) + u'\n').toStdString())
            << c.what;
        EXPECT_EQ(q.err.toStdString(), "") << c.what;
        QFile saved(folder + QLatin1String(c.file));
        const QByteArray file = saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
        EXPECT_TRUE(file == expectedJpeg) << c.what << ": not the screen as libjpeg writes it";
        // Read as soon as the program has ended: the clipboard never lapses on the way to
        // the keeper.
        EXPECT_TRUE(clipboardPicture() == picture) << c.what << ": not the screen's PNG";
        const CommandResult jpeg = runCommand("wl-paste", {"--no-newline", "--type", "image/jpeg"});
        EXPECT_TRUE(jpeg.ok() && jpeg.out == file) << c.what << ": image/jpeg is not the file";
        EXPECT_EQ(loadedTheToolkit(account.path()), !c.oneShot) << c.what;
    }
}

} // namespace
