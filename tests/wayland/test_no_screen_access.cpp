// wayland-desktops: sway weston
// A Wayland desktop where no way of reading the screen exists: weston (no screen copy, no
// portal backend), or sway with the portal asked for (QUORBEL_WAYLAND_GRAB=portal) and no
// session bus to find one on. The command line ends with the error (exit 2); the window
// program shows its error box and lives on: the compositor's wl_surface.enter for the
// box, naming an output, is handled without a crash.
#include "tests/support/Peers.h"
#include "tests/support/WaylandDesktop.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString NoWayToRead = QStringLiteral(
    "This Wayland desktop lets no program read the screen: it has neither the compositor's "
    "screen copy nor the desktop portal's Screenshot.");

struct Case {
    const char* what;
    QString message;
    QStringList environment; // NAME=VALUE
};

// The cases this desktop can show.
std::vector<Case> casesHere() {
    const QString desktop = qEnvironmentVariable("QUORBEL_TEST_DESKTOP", QStringLiteral("sway"));
    if (desktop == QLatin1String("weston"))
        return {{"weston", NoWayToRead, {}}};
    if (desktop == QLatin1String("sway"))
        return {
            {"sway, the portal asked for, no session bus",
             NoWayToRead,
             {"QUORBEL_WAYLAND_GRAB=portal", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}}};
    return {};
}

void apply(QProcessEnvironment& environment, const Case& c) {
    for (const QString& setting : c.environment)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
}

TEST(WaylandNoScreenAccess, TheCommandLineEndsWithTheError) {
    const std::vector<Case> cases = casesHere();
    if (cases.empty())
        GTEST_SKIP() << "this desktop has a way of reading the screen";
    for (const Case& c : cases) {
        for (const char* mode : {"screen", "window", "selection"}) {
            QuorbelCommand quorbel;
            apply(quorbel.environment, c);
            ASSERT_TRUE(quorbel.run({"--capture", mode, "--delay", "0"})) << c.what << ", " << mode;
            EXPECT_EQ(quorbel.exitCode, 2) << c.what << ", " << mode;
            EXPECT_EQ(quorbel.err.toStdString(), (c.message + u'\n').toStdString())
                << c.what << ", " << mode;
            EXPECT_EQ(quorbel.out.toStdString(), "") << c.what << ", " << mode;
            EXPECT_EQ(quorbel.files(), QStringList()) << c.what << ", " << mode;
        }
    }
}

TEST(WaylandNoScreenAccess, TheWindowProgramShowsItsErrorBoxAndLivesOn) {
    const std::vector<Case> cases = casesHere();
    if (cases.empty())
        GTEST_SKIP() << "this desktop has a way of reading the screen";
    for (const Case& c : cases) {
        QuorbelCommand home; // a home and a runtime folder of its own
        QProcessEnvironment environment = home.environment;
        apply(environment, c);
        // libwayland's own log of every request and event, as they are dispatched.
        environment.insert("WAYLAND_DEBUG", "client");
        QProcess quorbel;
        quorbel.setProcessEnvironment(environment);
        quorbel.setWorkingDirectory(home.home);
        quorbel.start(qEnvironmentVariable("QUORBEL_BIN"), {});
        ASSERT_TRUE(quorbel.waitForStarted()) << c.what;

        // The main window and the box are the two top-level windows; the compositor puts
        // the box on its output.
        QString log;
        const QRegularExpression boxEntered(QStringLiteral(
            R"((?s)set_title\("Quorbel"\).*set_title\("Quorbel"\).*wl_surface@\d+\.enter\()"));
        const bool entered = waitUntil(
            [&] {
                log += QString::fromLocal8Bit(quorbel.readAllStandardError());
                return boxEntered.match(log).hasMatch() || quorbel.state() == QProcess::NotRunning;
            },
            30000);
        EXPECT_TRUE(entered) << c.what << ": no error box on the screen; "
                             << log.right(2000).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral(".enter(nil)")))
            << c.what << ": the toolkit was handed an output it does not know";

        // It ends as asked, from its event loop, past the box's enter event.
        quorbel.terminate();
        ASSERT_TRUE(quorbel.waitForFinished(30000)) << c.what;
        EXPECT_EQ(quorbel.exitStatus(), QProcess::NormalExit)
            << c.what << ": crashed; " << log.right(2000).toStdString();
    }
}

} // namespace
