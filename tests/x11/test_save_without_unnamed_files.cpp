// x-server: --screen 640x400x24
// One-shot captures by the real quorbel into a folder whose file system has no unnamed
// files (vfat sticks, many FUSE and network file systems): the open of an unnamed file
// there fails as such a file system answers it. Where the answer means "no unnamed files
// here" the capture is saved all the same, under a hidden name first; any other answer
// is the file error, as elsewhere. Either way nothing hidden is left in the folder.
#include "tests/support/FixtureHome.h"
#include "tests/support/NoUnnamedFiles.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace testing_support;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of the folder, hidden ones included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

Outcome captureScreen(const FixtureHome& home, const QProcessEnvironment& environment) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(home.home());
    p.start(quorbelBinary(), {"--capture", "screen", "--delay", "0"});
    Outcome run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace

TEST(SaveWithoutUnnamedFiles, SavedUnderAHiddenNameFirstOrTheFileErrorAsElsewhere) {
    const QImage screen = photoLike(640, 400);
    {
        XClient x;
        x.setRootPicture(screen);
    }
    const QByteArray expected = encodeWithCjpeg(screen);
    ASSERT_FALSE(expected.isEmpty());

    const struct {
        const char* what;
        int err;    // the file system's answer to the unnamed open
        bool saved; // else the file error with the system's reason for `err`
    } cases[] = {
        {"EOPNOTSUPP (vfat, FUSE, network file systems)", EOPNOTSUPP, true},
        {"EISDIR (kernels without unnamed files)", EISDIR, true},
        {"EINVAL (some file systems, older kernels)", EINVAL, true},
        {"EACCES", EACCES, false},
        {"ENOSPC", ENOSPC, false},
        {"EROFS", EROFS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureHome home;
        QProcessEnvironment environment = home.environment();
        withoutUnnamedFiles(environment, home.desktop(), c.err);
        const QString capture1 = home.desktop() + "/capture1.jpg";

        const Outcome run = captureScreen(home, environment);
        if (c.saved) {
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(run.out, capture1 + "\n");
            EXPECT_TRUE(fileBytes(capture1) == expected) << "not the screen as libjpeg writes it";
            EXPECT_EQ(entries(home.desktop()), QStringList{"capture1.jpg"});
        } else {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.out, "");
            const QString message = "Cannot create file \"" + capture1 + "\". " +
                                    QString::fromLocal8Bit(std::strerror(c.err)) + ".";
            EXPECT_TRUE(run.err.contains(message))
                << run.err.toStdString() << "\nexpected: " << message.toStdString();
            EXPECT_EQ(entries(home.desktop()), QStringList());
        }
    }
}
