// One-shot captures that overlap on one display: each saves its file and copies its
// picture, and none reports "Cannot open clipboard" because another capture of the
// program took the clipboard. The server orders clipboard sets by the time they are
// stamped with, which for a one-shot capture is about when it started: a capture that
// started earlier but copies last is refused in favour of the later one, whose picture
// stays on the clipboard (served by its keeper once it has ended). For the user that is
// the earlier picture copied, then replaced; a refusal in favour of any other program
// stays a copy that failed (tests/x11/test_capture_component_nowm.cpp).
#include "tests/support/Peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace testing_support;

namespace {

class OneShot {
public:
    OneShot(const QString& folder, const QString& name, int delay) {
        m_process.start(quorbelBinary(), {"--capture", "screen", "--delay", QString::number(delay),
                                          "--folder", folder, "--name", name});
        m_file = folder + name + QStringLiteral("1.jpg");
    }
    ~OneShot() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the end; its exit status, -1 when it did not end normally.
    int finish() {
        if (!m_process.waitForFinished(120000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_process.exitCode();
    }
    QString err() const { return m_err; }
    QByteArray file() const {
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QProcess m_process;
    QString m_file;
    QString m_err;
};

QByteArray clipboardJpeg() {
    return runCommand(QStringLiteral("xclip"),
                      {"-selection", "clipboard", "-t", "image/jpeg", "-o"})
        .out;
}

} // namespace

// Started first, copying last: its set is refused in favour of the capture started later,
// which has ended meanwhile. The test's clock only checks that the two came in that
// order; a machine too slow for it gets a longer first delay.
TEST(ConcurrentCaptures, ACaptureStartedEarlierThatCopiesLastEndsWithSuccess) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool ordered = false;
    for (int delay = 3000, round = 1; !ordered && round <= 3; delay *= 2, ++round) {
        const QString folder = dir.path() + QStringLiteral("/round%1/").arg(round);
        ASSERT_TRUE(QDir().mkpath(folder));
        QElapsedTimer clock;
        clock.start();
        OneShot earlier(folder, QStringLiteral("earlier"), delay);
        OneShot later(folder, QStringLiteral("later"), 0);
        const int laterStatus = later.finish();
        ordered = clock.elapsed() < delay;
        const int earlierStatus = earlier.finish();
        if (!ordered)
            continue;

        EXPECT_EQ(laterStatus, 0) << later.err().toStdString();
        EXPECT_EQ(earlierStatus, 0) << earlier.err().toStdString();
        EXPECT_FALSE(earlier.err().contains(QStringLiteral("Cannot open clipboard")));
        EXPECT_FALSE(decodeWithDjpeg(earlier.file()).isNull());
        EXPECT_FALSE(decodeWithDjpeg(later.file()).isNull());
        // The later capture's picture is the one on the clipboard.
        EXPECT_TRUE(clipboardJpeg() == later.file());
    }
    ASSERT_TRUE(ordered) << "the later capture never ended within the earlier one's delay";
}

// As a user who presses the Print key several times in a row: four at once, three times.
TEST(ConcurrentCaptures, OverlappingCapturesAllSaveAndCopy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + u'/';
    std::vector<QByteArray> files;
    for (int series = 1; series <= 3; ++series) {
        std::vector<std::unique_ptr<OneShot>> captures;
        for (int i = 1; i <= 4; ++i)
            captures.push_back(
                std::make_unique<OneShot>(folder, QStringLiteral("s%1_%2_").arg(series).arg(i), 0));
        for (size_t i = 0; i < captures.size(); ++i) {
            OneShot& capture = *captures[i];
            const int status = capture.finish();
            const std::string what = "series " + std::to_string(series) + ", capture " +
                                     std::to_string(i + 1) + "\n" + capture.err().toStdString();
            EXPECT_EQ(status, 0) << what;
            EXPECT_FALSE(capture.err().contains(QStringLiteral("Cannot open clipboard"))) << what;
            files.push_back(capture.file());
            EXPECT_FALSE(decodeWithDjpeg(files.back()).isNull()) << what;
        }
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 12);
    // One of them is on the clipboard, whole.
    const QByteArray held = clipboardJpeg();
    EXPECT_NE(std::find(files.begin(), files.end(), held), files.end());
}
