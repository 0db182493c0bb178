// The real quorbel binary reading the screen through the desktop portal
// (QUORBEL_WAYLAND_GRAB=portal) on a private session bus whose portal is a fake that
// answers as told (tests/support/peers/FakePortal.cpp): as GNOME and KDE do, with a
// picture file in the user's own folders, which must stay, or as the wlr portal does,
// with one in a temporary folder, which is removed; and the user's cancel (response 1,
// or 2 from an interactive chooser) ending as a cancel, never as an error.
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace testing_support;

namespace {

const QSize OutputSize(1280, 720);

// A session bus of the test's own, with nothing on it but what the test starts.
class SessionBus {
public:
    SessionBus() {
        QFile config(m_dir.path() + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("<busconfig><type>session</type>"
                                    "<listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                    "</policy></busconfig>")
                         .arg(m_dir.path())
                         .toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), "--nofork"});
        waitUntil([&] { return QFile::exists(m_dir.path() + QStringLiteral("/bus")); });
    }
    ~SessionBus() {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool up() const { return QFile::exists(m_dir.path() + QStringLiteral("/bus")); }
    QString address() const { return QStringLiteral("unix:path=%1/bus").arg(m_dir.path()); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// The fake portal on `bus`, answering every Screenshot with `code` and `uri`.
class FakePortal {
public:
    FakePortal(const SessionBus& bus, uint code, const QString& uri = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {QString::number(code)};
        if (!uri.isEmpty())
            args << uri;
        m_process.start(qEnvironmentVariable("QUORBEL_FAKE_PORTAL"), args);
        waitUntil([&] { return output().contains("ready\n"); });
    }
    ~FakePortal() {
        m_process.kill();
        m_process.waitForFinished();
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() { return output().startsWith("ready\n"); }
    // One line per Screenshot call: "screenshot interactive=true|false".
    QStringList calls() {
        QStringList lines = QString::fromUtf8(output()).split(u'\n', Qt::SkipEmptyParts);
        lines.removeAll(QStringLiteral("ready"));
        return lines;
    }

private:
    const QByteArray& output() {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    QProcess m_process;
    QByteArray m_output;
};

class WaylandPortalAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.up()) << "no private session bus";
        // The command's home must lie outside every temporary folder, as a user's does:
        // beside this test program, or, where the build itself lies in a temporary folder
        // (a fresh clone in /tmp), in a folder of the test's own in the user's real home
        // (the test runs with a private HOME in a temporary folder).
        homeBase = QCoreApplication::applicationDirPath();
        if (inTemporaryFolder(homeBase)) {
            const passwd* user = ::getpwuid(::getuid());
            const QString realHome = user ? QString::fromLocal8Bit(user->pw_dir) : QString();
            if (!realHome.isEmpty())
                ownBase = std::make_unique<QTemporaryDir>(realHome +
                                                          QStringLiteral("/.quorbel-test-XXXXXX"));
            if (!ownBase || !ownBase->isValid() || inTemporaryFolder(ownBase->path()))
                GTEST_SKIP() << "no folder outside the temporary ones for the command's home";
            homeBase = ownBase->path();
        }
    }

    static bool inTemporaryFolder(const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath() + u'/';
        for (const QString& t :
             {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")})
            if (canonical.startsWith(QFileInfo(t).canonicalFilePath() + u'/'))
                return true;
        return false;
    }

    // Makes `quorbel` read the screen through the fake portal on `bus`.
    void usePortal(QuorbelCommand& quorbel) {
        quorbel.environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        quorbel.environment.insert("QUORBEL_WAYLAND_GRAB", "portal");
    }

    SessionBus bus;
    std::unique_ptr<QTemporaryDir> ownBase;
    QString homeBase;
};

TEST_F(WaylandPortalAnswers, ThePictureIsCapturedAndItsFileRemovedOnlyFromATemporaryFolder) {
    const QImage picture = photoLike(OutputSize.width(), OutputSize.height(), 23);
    const QByteArray expectedJpeg = encodeWithCjpeg(picture);
    ASSERT_FALSE(expectedJpeg.isEmpty());
    QTemporaryDir inTmp(QStringLiteral("/tmp/quorbel-portal-XXXXXX"));
    const struct {
        const char* where;
        QString folder; // empty: the user's Pictures folder
        bool kept;
    } cases[] = {
        {"the user's Pictures folder (KDE)", {}, true},
        {"the user's home (GNOME)", QStringLiteral("~"), true},
        {"/tmp (wlr)", inTmp.path(), false},
        {"the runtime folder", QStringLiteral("run"), false},
    };
    for (const auto& c : cases) {
        QuorbelCommand quorbel(homeBase);
        usePortal(quorbel);
        QString folder = c.folder.isEmpty()   ? quorbel.home + QStringLiteral("/Pictures")
                         : c.folder == u"~"   ? quorbel.home
                         : c.folder == u"run" ? quorbel.environment.value("XDG_RUNTIME_DIR")
                                              : c.folder;
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/shot.png");
        ASSERT_TRUE(picture.save(file, "PNG")) << c.where;
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray pngBytes = png.readAll();
        png.close();

        FakePortal portal(bus, 0, QUrl::fromLocalFile(file).toString());
        ASSERT_TRUE(portal.ready()) << c.where;
        ASSERT_TRUE(quorbel.run({"--capture", "screen", "--delay", "0"})) << c.where;
        EXPECT_EQ(quorbel.exitCode, 0) << c.where << ": " << quorbel.err.toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return portal.calls() == QStringList{"screenshot interactive=false"};
        })) << c.where
            << ": " << portal.calls().join(", ").toStdString();
        EXPECT_TRUE(quorbel.file("capture1.jpg") == expectedJpeg)
            << c.where << ": not the portal's picture";
        if (c.kept) {
            ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << c.where << ": the user's file is gone";
            EXPECT_TRUE(png.readAll() == pngBytes) << c.where << ": the user's file changed";
        } else {
            EXPECT_FALSE(QFile::exists(file)) << c.where << ": the portal's file is left behind";
        }
    }
}

TEST_F(WaylandPortalAnswers, TheUsersCancelEndsAsACancelAndAFailureAsAnError) {
    // Without sway's IPC the active window comes from the portal's interactive chooser.
    const struct {
        const char* what;
        const char* mode;
        uint code;
        int exitCode;
        const char* err;
        const char* call;
    } cases[] = {
        {"screen, cancelled", "screen", 1, 1, "cancelled\n", "screenshot interactive=false"},
        {"chooser, cancelled", "window", 1, 1, "cancelled\n", "screenshot interactive=true"},
        {"chooser left with Escape", "window", 2, 1, "cancelled\n", "screenshot interactive=true"},
        {"screen, refused", "screen", 2, 2, "The desktop portal refused the screenshot.\n",
         "screenshot interactive=false"},
    };
    for (const auto& c : cases) {
        FakePortal portal(bus, c.code);
        ASSERT_TRUE(portal.ready()) << c.what;
        QuorbelCommand quorbel(homeBase);
        usePortal(quorbel);
        quorbel.environment.remove("SWAYSOCK");
        ASSERT_TRUE(quorbel.run({"--capture", c.mode, "--delay", "0"})) << c.what;
        EXPECT_EQ(quorbel.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(quorbel.err.toStdString(), c.err) << c.what;
        EXPECT_EQ(quorbel.out.toStdString(), "") << c.what;
        EXPECT_EQ(quorbel.files(), QStringList()) << c.what;
        EXPECT_TRUE(waitUntil([&] { return portal.calls() == QStringList{c.call}; }))
            << c.what << ": " << portal.calls().join(", ").toStdString();
    }
}

} // namespace
