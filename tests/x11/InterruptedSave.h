#pragma once
// Shared by the interrupted-save tests: the real quorbel capturing a large, busy screen
// (so that encoding takes a while and the file is megabytes long), the moments of a
// capture at which it is interrupted, and the check of what is left in the save folder.
// The save folder has unnamed files (the test machine's own file system), or none, as
// vfat, FUSE and network file systems (tests/support/NoUnnamedFiles.h).
#include "tests/support/FixtureHome.h"
#include "tests/support/NoUnnamedFiles.h"
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace interrupted_save {

using namespace testing_support;

inline const QPoint CaptureButton{160 + 37, 80 + 12};

// How the save folder's file system lets a new file wait for its name.
enum class Folder {
    Unnamed,    // unnamed files (O_TMPFILE)
    HiddenName, // none: the file waits under a hidden name
};

inline const char* nameOf(Folder folder) {
    return folder == Folder::Unnamed ? "unnamed files" : "no unnamed files";
}

// When the signal is sent, counted from the click on Capture (or from the start of a
// one-shot capture).
enum class Moment {
    Pressed,  // at once: the click may not even have been read
    Hidden,   // the program's windows are gone: the capture's wait
    Encoding, // the new file is open in the folder, without its name: the picture is
              // being encoded and written
    Saved,    // capture1.jpg is there
};

inline const char* nameOf(Moment moment) {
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

inline const struct {
    int signal;
    const char* name;
} kStops[] = {{SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// The windows of the program titled "Quorbel": the main window, and an error box.
inline QStringList quorbelWindows(const QuorbelProcess& quorbel) {
    const CommandResult r =
        runCommand("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                               QString::number(quorbel.processId()), "--name", "^Quorbel$"});
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

inline bool isHiddenTemporary(const QString& name) {
    return name.startsWith(QStringLiteral(".quorbel-"));
}

// Every entry of the folder, hidden ones included, is a capture file that djpeg decodes
// to its end without a warning. The names found go to `captures`. Hidden temporary
// files (".quorbel-...") are counted into `hiddenLeft` where the caller allows them.
inline ::testing::AssertionResult onlyCompleteCaptures(const QString& folder, QStringList* captures,
                                                       int* hiddenLeft = nullptr) {
    static const QRegularExpression captureName(QStringLiteral("^capture[0-9]+\\.jpg$"));
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList found;
    for (const QString& name : entries) {
        if (hiddenLeft && isHiddenTemporary(name)) {
            ++*hiddenLeft;
            continue;
        }
        if (!captureName.match(name).hasMatch())
            return ::testing::AssertionFailure() << "left in the folder: " << name.toStdString();
        const QString path = folder + u'/' + name;
        if (!QFileInfo(path).isFile())
            return ::testing::AssertionFailure() << name.toStdString() << " is no file";
        const CommandResult r = runCommand("djpeg", {"-outfile", "/dev/null", path});
        if (!r.ok())
            return ::testing::AssertionFailure()
                   << name.toStdString() << " does not decode: " << r.err.toStdString();
        found << name;
    }
    if (captures)
        *captures = found;
    return ::testing::AssertionSuccess();
}

// The process has a file open in `path` that has no capture name yet, as the folder's
// kind has it: an unnamed one (the system shows it as "<path>/#<inode> (deleted)"), or
// one under a hidden name.
inline bool holdsNewFile(qint64 pid, const QString& path, Folder folder) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo& fd :
         QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (folder == Folder::Unnamed ? target.startsWith(path + QStringLiteral("/#")) &&
                                            target.endsWith(QStringLiteral(" (deleted)"))
                                      : target.startsWith(path + QStringLiteral("/.quorbel-")))
            return true;
    }
    return false;
}

// The program's environment, with a home of its own whose desktop folder takes the
// captures, on a file system of the given kind.
inline QProcessEnvironment environmentFor(const FixtureHome& home, Folder folder) {
    QProcessEnvironment environment = home.environment();
    if (folder == Folder::HiddenName)
        withoutUnnamedFiles(environment, home.desktop(), EOPNOTSUPP);
    return environment;
}

// One run of the program with its window.
class Program {
public:
    explicit Program(Folder folder = Folder::Unnamed,
                     std::optional<rlim_t> fileSizeLimit = std::nullopt)
        : m_folder(folder) {
        if (fileSizeLimit)
            quorbel.setChildProcessModifier([limit = *fileSizeLimit] {
                const rlimit r{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &r);
            });
        quorbel.run(environmentFor(home, folder), home.home());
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
            return waitUntil(
                [&] { return holdsNewFile(quorbel.processId(), home.desktop(), m_folder); }, 60000);
        case Moment::Saved:
            return waitUntil([&] { return QFileInfo::exists(capture1()); }, 60000);
        }
        return false;
    }

    QString capture1() const { return home.desktop() + QStringLiteral("/capture1.jpg"); }

    bool ended() { return quorbel.waitForFinished(60000); }

    FixtureHome home;
    QuorbelProcess quorbel;
    QString mainWindow;

private:
    Folder m_folder;
};

// One run of `quorbel --capture screen`, which keeps the signals' default actions.
class OneShot {
public:
    explicit OneShot(Folder folder) : m_folder(folder) {
        quorbel.setProcessEnvironment(environmentFor(home, folder));
        quorbel.setWorkingDirectory(home.home());
        quorbel.start(quorbelBinary(), {"--capture", "screen"});
    }

    bool started() { return quorbel.waitForStarted(); }

    // Waits for the moment (Pressed: at once; Encoding); false if it never came, or came
    // and went unseen: the file was complete before the test looked (a busy machine may
    // not run the test during the whole encoding).
    bool reach(Moment moment) const {
        if (moment != Moment::Encoding)
            return moment == Moment::Pressed;
        bool passed = false;
        const QString capture1 = home.desktop() + QStringLiteral("/capture1.jpg");
        return waitUntil(
                   [&] {
                       if (holdsNewFile(quorbel.processId(), home.desktop(), m_folder))
                           return true;
                       passed = QFileInfo::exists(capture1);
                       return passed;
                   },
                   60000) &&
               !passed;
    }

    bool ended() { return quorbel.waitForFinished(60000); }

    FixtureHome home;
    QuorbelProcess quorbel;

private:
    Folder m_folder;
};

// The window program, interrupted at every moment by each signal. A termination signal
// lets the capture in progress finish and ends the program normally; SIGKILL leaves a
// complete file or none under a capture name. SIGKILL cannot be caught: where the folder
// has no unnamed files, a file it interrupts keeps its hidden temporary name.
inline void everySignalAtEveryMoment(Folder folder) {
    const Moment moments[] = {Moment::Pressed, Moment::Hidden, Moment::Encoding, Moment::Saved};
    for (const auto& s : kStops) {
        for (const Moment moment : moments) {
            SCOPED_TRACE(std::string(s.name) + " when " + nameOf(moment) + ", folder with " +
                         nameOf(folder));
            Program run(folder);
            ASSERT_TRUE(run.started());
            run.pressCapture();
            ASSERT_TRUE(run.reach(moment));
            const bool savedBefore = QFileInfo::exists(run.capture1());
            ASSERT_EQ(::kill(pid_t(run.quorbel.processId()), s.signal), 0);
            ASSERT_TRUE(run.ended());

            QStringList captures;
            int hiddenLeft = 0;
            EXPECT_TRUE(onlyCompleteCaptures(run.home.desktop(), &captures,
                                             s.signal == SIGKILL ? &hiddenLeft : nullptr));
            EXPECT_LE(captures.size(), 1);
            if (s.signal == SIGKILL) {
                EXPECT_EQ(run.quorbel.exitStatus(), QProcess::CrashExit);
                if (savedBefore) {
                    EXPECT_EQ(captures, QStringList{"capture1.jpg"});
                }
                if (folder == Folder::Unnamed) {
                    EXPECT_EQ(hiddenLeft, 0);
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

class InterruptedSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XClient x;
        x.setRootPicture(photoLike(8192, 4608));
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(8192, 4608));
    }
};

} // namespace interrupted_save
