// A toolkit platform that shows nothing of the user's desktop (offscreen, minimal, ...):
// the program starts there, but a capture fails and says what to do, and no made-up
// picture is ever saved as if it had been captured. The null screen is for tests only,
// asked for by name (QUORBEL_SCREEN=null, which every other unit test runs with).
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString refusal(const QString& platform) {
    return QStringLiteral("Cannot capture the screen on the \"%1\" platform: run Quorbel in an "
                          "X11 or Wayland session")
        .arg(platform);
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The environment of a user with no display at all, who has not asked for a screen.
QProcessEnvironment noDesktop() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUORBEL_SCREEN"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

TEST(NoDesktopPlatform, AOneShotCaptureEndsWithStatus2AndItsReasonAndWritesNothing) {
    struct Case {
        const char* what;
        const char* platformVariable; // QT_QPA_PLATFORM, or none
        QStringList toolkitArguments;
        const char* mode;
        const char* platform; // as the message names it
    };
    const Case cases[] = {
        {"QT_QPA_PLATFORM=offscreen", "offscreen", {}, "screen", "offscreen"},
        {"QT_QPA_PLATFORM=offscreen, active window", "offscreen", {}, "window", "offscreen"},
        {"QT_QPA_PLATFORM=offscreen, selection", "offscreen", {}, "selection", "offscreen"},
        {"QT_QPA_PLATFORM=minimal", "minimal", {}, "screen", "minimal"},
        {"-platform offscreen", nullptr, {"-platform", "offscreen"}, "screen", "offscreen"},
        {"-platform minimal", nullptr, {"-platform", "minimal"}, "window", "minimal"},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = noDesktop();
        env.insert(QStringLiteral("HOME"), home.path());
        if (c.platformVariable)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platformVariable));
        const QString folder = home.path() + QStringLiteral("/shots/");
        ASSERT_TRUE(QDir().mkpath(folder));

        QProcess quorbel;
        quorbel.setProcessEnvironment(env);
        quorbel.start(testing_support::quorbelBinary(),
                      c.toolkitArguments +
                          QStringList{QStringLiteral("--capture"), QString::fromLatin1(c.mode),
                                      QStringLiteral("--folder"), folder, QStringLiteral("--delay"),
                                      QStringLiteral("0")});
        ASSERT_TRUE(quorbel.waitForFinished(60000)) << c.what;
        const QString err = QString::fromLocal8Bit(quorbel.readAllStandardError());
        EXPECT_EQ(quorbel.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(quorbel.exitCode(), 2) << c.what << "\n" << err.toStdString();
        EXPECT_TRUE(err.contains(refusal(QString::fromLatin1(c.platform)))) << c.what << "\n"
                                                                            << err.toStdString();
        EXPECT_EQ(quorbel.readAllStandardOutput(), QByteArray()) << c.what;
        EXPECT_EQ(filesIn(folder), QStringList()) << c.what;
        EXPECT_EQ(filesIn(home.path()), QStringList{QStringLiteral("shots")}) << c.what;
    }
}

// The window program on the same platform: it shows, and Capture shows the reason in the
// error box, with no file written.
TEST(NoDesktopPlatform, TheWindowShowsTheReasonInTheErrorBoxAndWritesNothing) {
    const QByteArray asked = qgetenv("QUORBEL_SCREEN");
    qunsetenv("QUORBEL_SCREEN");
    platform::setScreen(nullptr); // chosen again, as at start
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    {
        TForm1 form1;
        Form1 = &form1;
        TForm2 form2;
        Form2 = &form2;
        form1.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form1));
        form1.DwenScreenCapture1->setDelay(0);
        form2.Edit1->setText(tmp.path() + u'/');

        QStringList shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QLatin1String("ErrorBox") || !box->isVisible())
                return;
            shown << box->text();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
        });
        poll.start(10);
        QTest::mouseClick(form1.xpButton1, Qt::LeftButton);
        poll.stop();

        EXPECT_EQ(shown, QStringList{refusal(QStringLiteral("offscreen")) + u'.'});
        EXPECT_EQ(filesIn(tmp.path()), QStringList());
        EXPECT_TRUE(form1.isVisible()); // back after the capture, as after any
        Form2 = nullptr;
        Form1 = nullptr;
    }
    platform::setScreen(nullptr);
    qputenv("QUORBEL_SCREEN", asked);
}
