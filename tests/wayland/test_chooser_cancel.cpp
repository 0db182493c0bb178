// The desktop portal's region chooser left with Escape, as a user does: the real wlr
// portal runs slurp, which the virtual keyboard's Escape ends without a choice. Where no
// compositor says which window is active (here: sway's IPC hidden from the program),
// the chooser stands in for it, and leaving it is the user's cancel: status 1,
// "cancelled", no file, never an error.
#include "tests/support/Peers.h"
#include "tests/support/WaylandDesktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr int EscapeKey = 1; // evdev

// Whether a process named `name` runs (the chooser is the portal's child, not ours).
bool running(const QString& name) {
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8())
            return true;
    }
    return false;
}

TEST(WaylandChooserCancel, EscapeInTheRegionChooserIsACancel) {
    QuorbelCommand home;
    QProcessEnvironment environment = home.environment;
    environment.remove("SWAYSOCK");
    QProcess quorbel;
    quorbel.setProcessEnvironment(environment);
    quorbel.setWorkingDirectory(home.home);
    quorbel.start(qEnvironmentVariable("QUORBEL_BIN"), {"--capture", "window", "--delay", "0"});
    ASSERT_TRUE(quorbel.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return running(QStringLiteral("slurp")); }, 30000))
        << "no region chooser";

    // slurp takes the keyboard once its surface is up: Escape until it has gone.
    VirtualInput input;
    ASSERT_TRUE(waitUntil(
        [&] {
            input.key(EscapeKey);
            return !running(QStringLiteral("slurp"));
        },
        30000))
        << "the chooser stays";
    ASSERT_TRUE(quorbel.waitForFinished(30000));
    EXPECT_EQ(quorbel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quorbel.exitCode(), 1);
    EXPECT_EQ(quorbel.readAllStandardError().toStdString(), "cancelled\n");
    EXPECT_EQ(quorbel.readAllStandardOutput().toStdString(), "");
    EXPECT_EQ(home.files(), QStringList());
}

} // namespace
