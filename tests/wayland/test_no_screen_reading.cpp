// wayland-desktop: --screen 1280x720
// wayland-desktops: weston
// The real quorbel binary on a Wayland desktop that lets no program read the screen
// (weston: no screen copy for clients, no portal backend): each capture ends with a clear
// error and writes nothing, and the window program stays up.
#include "tests/support/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString NothingReadsTheScreen = QStringLiteral(
    "This Wayland desktop lets no program read the screen: it has neither the compositor's "
    "screen copy nor the desktop portal's Screenshot");

TEST(NoScreenReading, EveryCommandLineCaptureEndsWithTheErrorAndNoFile) {
    for (const char* what : {"screen", "window", "selection"}) {
        QuorbelCommand q;
        ASSERT_TRUE(q.run({"--capture", what})) << what << ": it never ended";
        EXPECT_EQ(q.exitCode, 2) << what << ": " << q.err.toStdString();
        EXPECT_EQ(q.err.trimmed(), NothingReadsTheScreen + u'.') << what;
        EXPECT_TRUE(q.out.isEmpty()) << what << ": " << q.out.toStdString();
        EXPECT_TRUE(q.files().isEmpty()) << what << ": " << q.files().join(", ").toStdString();
    }
}

TEST(NoScreenReading, WindowProgramStaysUp) {
    // Its main window shows (it asks the compositor for a toplevel titled "Quorbel", as its
    // own protocol log tells: weston shows nobody else its windows), the compositor says
    // which output shows it, and the program goes on from there instead of crashing.
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path() + QStringLiteral("/run"));
    env.insert("WAYLAND_DEBUG", "client");
    QProcess quorbel;
    quorbel.setProcessEnvironment(env);
    quorbel.start(quorbelBinary(), {});
    QByteArray protocol;
    const auto ended = [&] { return quorbel.state() == QProcess::NotRunning; };
    const auto read = [&] { protocol += quorbel.readAllStandardError(); };
    ASSERT_TRUE(waitUntil([&] {
        read();
        return protocol.contains("set_title(\"Quorbel\")") || ended();
    })) << "no main window";
    ASSERT_FALSE(ended()) << "it ended: " << protocol.right(2000).toStdString();
    // The output's enter, and any word of the program after it: it has handled the event.
    qsizetype enter = -1;
    waitUntil([&] {
        read();
        enter = protocol.indexOf(".enter(wl_output@");
        if (enter < 0)
            enter = protocol.indexOf(".enter(nil)");
        return ended() || (enter >= 0 && protocol.indexOf('\n', enter) >= 0 &&
                           protocol.indexOf('\n', protocol.indexOf('\n', enter) + 1) >= 0);
    });
    EXPECT_FALSE(ended()) << "it ended: " << protocol.right(2000).toStdString();
    quorbel.kill();
    quorbel.waitForFinished();
}

} // namespace
