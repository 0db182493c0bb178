// x-server: --screen 8192x4608x24
// Captures of a large, busy screen by the real quorbel, interrupted on their way to the
// file: killed or sent a termination signal at each moment of the capture, or stopped
// by a file size limit during the write. Afterwards every file under a capture name
// decodes completely and nothing else (no temporary file) is left in the folder. A
// termination signal lets the capture in progress finish and ends the program normally.
#include "tests/x11/InterruptedSave.h"

#include <QElapsedTimer>

using namespace interrupted_save;

TEST_F(InterruptedSave, AKillOrATerminationSignalNeverLeavesABrokenFile) {
    everySignalAtEveryMoment(Folder::Unnamed);
}

TEST_F(InterruptedSave, AKillAtAnyTimeDuringTheCaptureLeavesACompleteFileOrNone) {
    // How long a capture takes here, from the windows going to the file being there...
    qint64 whole = 0;
    {
        Program run;
        ASSERT_TRUE(run.started());
        run.pressCapture();
        ASSERT_TRUE(run.reach(Moment::Hidden));
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(run.reach(Moment::Saved));
        whole = since.elapsed();
    }
    // ...and kills spread over that time: the wait, the grab, the encoding, the write.
    for (const int percent : {10, 30, 50, 65, 80, 90, 97}) {
        const qint64 delay = whole * percent / 100;
        SCOPED_TRACE(std::to_string(delay) + " ms after the windows went");
        Program run;
        ASSERT_TRUE(run.started());
        run.pressCapture();
        ASSERT_TRUE(run.reach(Moment::Hidden));
        QElapsedTimer since;
        since.start();
        waitUntil([&] { return since.elapsed() >= delay; }, int(delay) + 1000);
        ASSERT_EQ(::kill(pid_t(run.quorbel.processId()), SIGKILL), 0);
        ASSERT_TRUE(run.ended());
        EXPECT_TRUE(onlyCompleteCaptures(run.home.desktop(), nullptr));
    }
}

TEST_F(InterruptedSave, AFileSizeLimitDuringTheWriteIsAFileErrorAndLeavesNothing) {
    Program run(Folder::Unnamed, 1 << 20); // the file would be many megabytes
    ASSERT_TRUE(run.started());
    run.pressCapture();
    // The program lives on and shows the error box: a second window titled "Quorbel".
    QStringList windows;
    ASSERT_TRUE(
        waitUntil([&] { return (windows = quorbelWindows(run.quorbel)).size() == 2; }, 60000))
        << "no error box; running: " << (run.quorbel.state() == QProcess::Running);
    EXPECT_TRUE(onlyCompleteCaptures(run.home.desktop(), nullptr));
    EXPECT_TRUE(
        QDir(run.home.desktop())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    // The box's text, selected with a triple click (the whole paragraph), as the primary
    // selection has it.
    windows.removeAll(run.mainWindow);
    ASSERT_EQ(windows.size(), 1);
    const QString box = windows.first();
    const QString width =
        QString::fromUtf8(runCommand("xdotool", {"getwindowgeometry", "--shell", box}).out)
            .section(QStringLiteral("WIDTH="), 1)
            .section(u'\n', 0, 0);
    ASSERT_GT(width.toInt(), 100);
    runCommand("xdotool", {"mousemove", "--window", box, QString::number(width.toInt() / 2), "16",
                           "click", "--repeat", "3", "--delay", "80", "1"});
    QString selected;
    waitUntil([&] {
        selected = QString::fromUtf8(
            runCommand("xclip", {"-selection", "primary", "-t", "UTF8_STRING", "-o"}).out);
        return !selected.isEmpty();
    });
    EXPECT_EQ(selected.toStdString(),
              ("Cannot create file \"" + run.capture1() + "\". File too large.").toStdString());

    // The box closes with OK and the program goes on; a termination ends it normally.
    runCommand("xdotool", {"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return quorbelWindows(run.quorbel).size() == 1; }));
    ASSERT_EQ(::kill(pid_t(run.quorbel.processId()), SIGTERM), 0);
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.quorbel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.quorbel.exitCode(), 0);
    EXPECT_TRUE(
        QDir(run.home.desktop())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
