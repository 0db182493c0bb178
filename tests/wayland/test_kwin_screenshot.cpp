// KWin's own screenshot interface as a real KWin gives it: only to a program whose
// installed desktop entry lists org.kde.KWin.ScreenShot2 and names that very binary.
// The installed quorbel (cmake --install into a prefix of the test's own, whose share
// folder KWin reads) captures the screen with no dialog and no pointer, and the active
// window as KWin frames it; the build's binary, which no entry names, is refused and
// falls back to KDE's portal.
//
// KWin checks the caller only where the test desktop asks it to, and reads the data
// folders when it starts: the cases run in a KWin of their own, this program started
// again inside a fresh with-wayland.sh (the test's own entry lets it take KWin's
// pictures to compare with).
#include "tests/support/KWinDesktop.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QSize OutputSize(1920, 1080);

// The calls of the desktop portal's Screenshot on the session bus, as dbus-monitor sees
// them go by.
class PortalCalls {
public:
    PortalCalls() {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {"--session", "type='method_call',interface='org.freedesktop.portal."
                                      "Screenshot',member='Screenshot'"});
        // It says it has its name once it listens.
        waitUntil([&] { return seen().contains("NameAcquired"); });
    }
    ~PortalCalls() {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }
    bool listening() { return seen().contains("NameAcquired"); }
    int count() { return int(seen().count("member=Screenshot")); }
    QByteArray log() { return seen(); }

private:
    QByteArray seen() { return m_seen += m_monitor.readAllStandardOutput(); }
    QProcess m_monitor;
    QByteArray m_seen;
};

// Inside: the installed binary, listed by its entry.
TEST(WaylandKWinScreenShotInside, DISABLED_TheListedProgramCapturesWithNoDialogAndNoPointer) {
    const QImage known = Pattern(OutputSize);
    Background background;
    ASSERT_TRUE(background.show(known)) << "KWin shows no known pixels (or refuses the test)";
    // On the screen, where the portal would draw it in.
    ASSERT_TRUE(VirtualInput().move(QPoint(500, 400)));
    // QuorbelCommand runs QUORBEL_BIN: the installed one, for this case only.
    const struct Installed {
        QByteArray built = qgetenv("QUORBEL_BIN");
        Installed() { qputenv("QUORBEL_BIN", qgetenv("QUORBEL_INSTALLED_BIN")); }
        ~Installed() { qputenv("QUORBEL_BIN", built); }
    } installed;

    QuorbelCommand screen;
    ASSERT_TRUE(screen.run({"--capture", "screen", "--delay", "0"}));
    EXPECT_EQ(screen.exitCode, 0) << screen.err.toStdString();
    // The portal's picture would have the pointer drawn in.
    EXPECT_TRUE(screen.file("capture1.jpg") == encodeWithCjpeg(known))
        << "not the screen's pixels alone";

    // A window of another program in front; KWin's frame around it, no shadow.
    const QImage small = Pattern(QSize(320, 200));
    KnownWindow window(small, 1);
    ASSERT_TRUE(window.focusedAt(QPoint(300, 200)));
    kwin::Window shown;
    for (const kwin::Window& w : kwin::windows())
        if (w.pid == window.pid())
            shown = w;
    ASSERT_TRUE(shown.active);
    QuorbelCommand active;
    ASSERT_TRUE(active.run({"--capture", "window", "--delay", "0"}));
    EXPECT_EQ(active.exitCode, 0) << active.err.toStdString();
    const QByteArray jpeg = active.file("capture1.jpg");
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), shown.frame.size()) << "not the window's frame";
    if (shown.frame == shown.client) {
        EXPECT_TRUE(jpeg == encodeWithCjpeg(small)) << "not the window's pixels";
    }
}

// Inside: the build's binary, which no entry names.
TEST(WaylandKWinScreenShotInside, DISABLED_AnUnlistedProgramIsRefusedAndTheDesktopPortalServes) {
    const QImage known = Pattern(OutputSize);
    Background background;
    ASSERT_TRUE(background.show(known)) << "KWin shows no known pixels (or refuses the test)";
    PortalCalls calls;
    ASSERT_TRUE(calls.listening());
    // (The active window would come from the portal's chooser: KDE's dialog.)
    QuorbelCommand quorbel;
    ASSERT_TRUE(quorbel.run({"--capture", "screen", "--delay", "0"}));
    EXPECT_EQ(quorbel.exitCode, 0) << quorbel.err.toStdString();
    EXPECT_EQ(decodeWithDjpeg(quorbel.file("capture1.jpg")).size(), OutputSize);
    EXPECT_TRUE(waitUntil([&] { return calls.count() == 1; }))
        << "the portal was not asked; " << calls.log().toStdString();
}

TEST(WaylandKWinScreenShot, OnlyTheInstalledListedProgramIsLetIn) {
    const QString bin = qEnvironmentVariable("QUORBEL_BIN");
    const QString buildDir = QFileInfo(bin).dir().absoluteFilePath(QStringLiteral(".."));
    QTemporaryDir prefix, ownData;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {"--install", buildDir, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    ASSERT_TRUE(
        QFile::exists(prefix.path() + QStringLiteral("/share/applications/quorbel.desktop")));

    // This program's own entry: it compares with KWin's pictures.
    QDir().mkpath(ownData.path() + QStringLiteral("/applications"));
    QFile entry(ownData.path() + QStringLiteral("/applications/quorbel-test.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorbel test\nExec=%1\n"
                               "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
                    .arg(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
                    .toUtf8());
    entry.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_DIRS", prefix.path() + QStringLiteral("/share:") + ownData.path() +
                                            QStringLiteral(":/usr/share"));
    environment.insert("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "0");
    environment.insert("QUORBEL_INSTALLED_BIN", prefix.path() + QStringLiteral("/bin/quorbel"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(qEnvironmentVariable("QUORBEL_SOURCE_DIR") +
                  QStringLiteral("/tests/support/with-wayland.sh"),
              {"--desktop", "kwin", "--peers",
               QFileInfo(qEnvironmentVariable("QUORBEL_KNOWN_WINDOW")).absolutePath(), "--",
               QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
               "--gtest_filter=WaylandKWinScreenShotInside.*"});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(run.waitForFinished(600000));
    const QString log = QString::fromLocal8Bit(run.readAll());
    if (run.exitCode() == 77)
        GTEST_SKIP() << log.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << log.toStdString();
}

} // namespace
