// The real quorbel beside a clipboard manager that takes CLIPBOARD over the moment the
// program has set it (as many desktops run one): every capture is saved and none fails.
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runCommand;
using testing_support::waitUntil;

namespace {

// The program's shown windows titled "Quorbel": its main window, and any error box.
int WindowsTitledQuorbel(const testing_support::QuorbelProcess& program) {
    // With --all a window must match every condition; by default xdotool takes a match on any one,
    // which would bring in windows of other programs. The anchored pattern leaves out titles that
    // merely contain the word.
    const auto r = runCommand(QStringLiteral("xdotool"),
                              {"search", "--all", "--onlyvisible", "--pid",
                               QString::number(program.processId()), "--name", "^Quorbel$"});
    // xdotool prints one window id per line, so the final newline would add an empty part: "41\n"
    // counts as 1 and no output as 0.
    return int(QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts).size());
}

} // namespace

TEST(ClipboardManager, TenCapturesGiveTenFilesAndNoError) {
    QProcess manager;
    manager.start(qEnvironmentVariable("QUORBEL_CLIPBOARD_MANAGER"), {});
    ASSERT_TRUE(manager.waitForStarted());
    // Reading "ready" here holds the test back until the manager has started up, and keeps that
    // line out of the takeover count.
    ASSERT_TRUE(waitUntil([&] { return manager.canReadLine(); }));
    ASSERT_EQ(manager.readLine(), "ready\n");
    int takeovers = 0;
    // Drains whatever lines have arrived and returns the running total, so it can be polled
    // repeatedly without losing or double-counting a takeover. Lines other than "took" add 0.
    auto countTakeovers = [&] {
        while (manager.canReadLine())
            takeovers += manager.readLine() == "took\n";
        return takeovers;
    };

    QTemporaryDir home;
    const QString desktop = home.filePath(QStringLiteral("Desktop"));
    ASSERT_TRUE(QDir().mkpath(desktop));
    const QString runtime = home.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // Qt warns about a runtime directory that others can access, so it is limited to its owner.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    testing_support::QuorbelProcess quorbel;
    quorbel.run(env, home.path());
    const QString mainWindow = quorbel.mainWindowShown();
    ASSERT_FALSE(mainWindow.isEmpty());
    const QSize screen = testing_support::grabRootWithImport().size();

    for (int n = 1; n <= 10; ++n) {
        // Capture ("Entire Screen" is ticked from the start).
        ASSERT_TRUE(runCommand(QStringLiteral("xdotool"),
                               {"mousemove", "--window", mainWindow, "197", "92", "click", "1"})
                        .ok());
        const QString file = QDir(desktop).filePath(QStringLiteral("capture%1.jpg").arg(n));
        // A file that is missing gives an invalid size, which never equals the screen's; polling
        // therefore goes on until the picture can be decoded at full size.
        auto decoded = [&] {
            QFile jpeg(file);
            return jpeg.open(QIODevice::ReadOnly)
                       ? testing_support::decodeWithDjpeg(jpeg.readAll()).size()
                       : QSize();
        };
        ASSERT_TRUE(waitUntil([&] { return decoded() == screen; }, 20000)) << "no file " << n;
        // The total must be exactly n: a second takeover for one capture would push it past n and
        // the wait would time out.
        EXPECT_TRUE(waitUntil([&] { return countTakeovers() == n; })) << "not taken over " << n;
        // The main window has to be back before counting, so that 1 means the main window alone
        // and 2 means a box beside it.
        ASSERT_TRUE(waitUntil([&] { return !quorbel.visibleWindow("Quorbel").isEmpty(); }));
        EXPECT_EQ(WindowsTitledQuorbel(quorbel), 1) << "an error box after capture " << n;
    }
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files).size(), 10);

    // Close ends the program only while no error box holds it up.
    ASSERT_TRUE(runCommand(QStringLiteral("xdotool"),
                           {"mousemove", "--window", mainWindow, "277", "92", "click", "1"})
                    .ok());
    EXPECT_TRUE(quorbel.waitForFinished(20000)) << "an error box is open";
    EXPECT_EQ(quorbel.exitCode(), 0);

    manager.kill();
    manager.waitForFinished();
}
