// x-server: --screen 8192x4608x24
// Captures of a large, busy screen by the real quorbel, interrupted on their way to the
// file: killed or sent a termination signal at each moment of the capture, or stopped
// by a file size limit during the write. Afterwards every file under a capture name
// decodes completely and nothing else (no temporary file) is left in the folder. A
// termination signal lets the capture in progress finish and ends the program normally.
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>

using namespace testing_support;

namespace {

const QPoint CaptureButton{160 + 37, 80 + 12};

// When the signal is sent, counted from the click on Capture.
enum class Moment {
    Pressed,  // at once: the click may not even have been read
    Hidden,   // the program's windows are gone: the capture's wait
    Encoding, // the new file is open, unnamed, in the folder: the picture is being
              // encoded and written
    Saved,    // capture1.jpg is there
};

const char* nameOf(Moment moment) {
    switch (moment) {
    case Moment::Pressed:
        return "just pressed";
    case Moment::Hidden:
        return "windows hidden";
    case Moment::Encoding:
        return "encoding";
    case Moment::Saved:
        return "file saved";
    }
    return "";
}

// The windows of the program titled "Quorbel": the main window, and an error box.
QStringList quorbelWindows(const QuorbelProcess& quorbel) {
    const CommandResult r =
        runCommand("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                               QString::number(quorbel.processId()), "--name", "^Quorbel$"});
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

// Every entry of the folder, hidden ones included, is a capture file that djpeg decodes
// to its end without a warning. The names found go to `captures`.
::testing::AssertionResult onlyCompleteCaptures(const QString& folder, QStringList* captures) {
    static const QRegularExpression captureName(QStringLiteral("^capture[0-9]+\\.jpg$"));
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : entries) {
        if (!captureName.match(name).hasMatch())
            return ::testing::AssertionFailure() << "left in the folder: " << name.toStdString();
        const QString path = folder + u'/' + name;
        if (!QFileInfo(path).isFile())
            return ::testing::AssertionFailure() << name.toStdString() << " is no file";
        const CommandResult r = runCommand("djpeg", {"-outfile", "/dev/null", path});
        if (!r.ok())
            return ::testing::AssertionFailure()
                   << name.toStdString() << " does not decode: " << r.err.toStdString();
    }
    if (captures)
        *captures = entries;
    return ::testing::AssertionSuccess();
}

// One run of the program with a home of its own; its captures go to the desktop folder.
class Program {
public:
    explicit Program(std::optional<rlim_t> fileSizeLimit = std::nullopt) {
        if (fileSizeLimit)
            quorbel.setChildProcessModifier([limit = *fileSizeLimit] {
                const rlimit r{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &r);
            });
        quorbel.run(home.environment(), home.home());
    }

    bool started() { return !(mainWindow = quorbel.mainWindowShown()).isEmpty(); }

    void pressCapture() const {
        runCommand("xdotool",
                   {"mousemove", "--window", mainWindow, QString::number(CaptureButton.x()),
                    QString::number(CaptureButton.y()), "click", "1"});
    }

    bool mainWindowShown() const { return !quorbel.visibleWindow("Quorbel").isEmpty(); }

    // Waits for the moment; false if it never came.
    bool reach(Moment moment) const {
        switch (moment) {
        case Moment::Pressed:
            return true;
        case Moment::Hidden:
            return waitUntil([&] { return !mainWindowShown(); }, 20000);
        case Moment::Encoding:
            return waitUntil([&] { return holdsUnnamedFile(); }, 60000);
        case Moment::Saved:
            return waitUntil([&] { return QFileInfo::exists(capture1()); }, 60000);
        }
        return false;
    }

    QString capture1() const { return home.desktop() + QStringLiteral("/capture1.jpg"); }

    // The program has a file open that has no name yet in the save folder (the system
    // shows it as "<folder>/#<inode> (deleted)").
    bool holdsUnnamedFile() const {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(quorbel.processId());
        for (const QFileInfo& fd :
             QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget();
            if (target.startsWith(home.desktop() + QStringLiteral("/#")) &&
                target.endsWith(QStringLiteral(" (deleted)")))
                return true;
        }
        return false;
    }

    bool ended() { return quorbel.waitForFinished(60000); }

    FixtureHome home;
    QuorbelProcess quorbel;
    QString mainWindow;
};

class InterruptedSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A busy desktop, so that encoding takes a while and the file is megabytes long.
        XClient x;
        x.setRootPicture(photoLike(8192, 4608));
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(8192, 4608));
    }
};

} // namespace

TEST_F(InterruptedSave, AKillOrATerminationSignalNeverLeavesABrokenFile) {
    const struct {
        int signal;
        const char* name;
    } stops[] = {
        {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    const Moment moments[] = {Moment::Pressed, Moment::Hidden, Moment::Encoding, Moment::Saved};
    for (const auto& s : stops) {
        for (const Moment moment : moments) {
            SCOPED_TRACE(std::string(s.name) + " when " + nameOf(moment));
            Program run;
            ASSERT_TRUE(run.started());
            run.pressCapture();
            ASSERT_TRUE(run.reach(moment));
            const bool savedBefore = QFileInfo::exists(run.capture1());
            ASSERT_EQ(::kill(pid_t(run.quorbel.processId()), s.signal), 0);
            ASSERT_TRUE(run.ended());

            QStringList captures;
            EXPECT_TRUE(onlyCompleteCaptures(run.home.desktop(), &captures));
            EXPECT_LE(captures.size(), 1);
            if (s.signal == SIGKILL) {
                EXPECT_EQ(run.quorbel.exitStatus(), QProcess::CrashExit);
                if (savedBefore) {
                    EXPECT_EQ(captures, QStringList{"capture1.jpg"});
                }
                continue;
            }
            // Ended as Close ends it, once the capture under way had finished.
            EXPECT_EQ(run.quorbel.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.quorbel.exitCode(), 0);
            if (moment != Moment::Pressed) {
                EXPECT_EQ(captures, QStringList{"capture1.jpg"});
            }
        }
    }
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
    Program run(1 << 20); // the file would be many megabytes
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
