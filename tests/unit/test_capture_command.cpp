// The capture command on the null screen: no display server, a fixed picture. What it
// names, what it writes (byte for byte what libjpeg's cjpeg makes of the pixels), what it
// reports, and that the pixels are taken after the wait.
#include "app/CaptureCommand.h"
#include "capture/DwenCapture.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/NullScreen.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

using testing_support::encodeWithCjpeg;
using testing_support::photoLike;

namespace {

// A file that cannot be opened reads as empty, so a capture that was not written shows up as a
// mismatch with the expected bytes.
QByteArray readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Turns the error of an outcome into text to compare: no error gives an empty string, a platform
// exception its message. Anything else gives a fixed marker, so an unexpected type fails the
// comparison instead of escaping from the test.
QString messageOf(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("(not a platform exception)");
    }
    return {};
}

class CaptureCommand : public ::testing::Test {
protected:
    // The screen is installed through a free function, outside the fixture, so it has to be taken
    // out again or it would still be there for the next test.
    void TearDown() override { platform::setScreen(nullptr); }

    // Puts `picture` on the null screen, with `active` as the window in front.
    platform::NullScreen& useScreen(const QImage& picture, std::optional<QRect> active = {}) {
        auto screen = std::make_unique<platform::NullScreen>(picture, active);
        // The reference is taken before ownership moves to setScreen. Use it only while this
        // screen is the installed one.
        platform::NullScreen& kept = *screen;
        platform::setScreen(std::move(screen));
        return kept;
    }

    QTemporaryDir dir;
    // QTemporaryDir gives its path without a final separator, and the capture joins folder text
    // and file name as they are, so the slash has to come from here.
    QString folder() const { return dir.path() + u'/'; }
    TDwenScreenCapture component;
};

// One row of the naming table. With an empty expectedName the capture must do nothing at all, and
// expectedArea is not looked at.
struct NamingCase {
    const char* what;
    CaptureMode mode;
    std::optional<QRect> activeWindow;
    QStringList present;  // files there before the capture
    QString folderSuffix; // appended to the folder (a text without the final "/")
    QString baseName;
    QString expectedName; // empty: no file
    QRect expectedArea;   // of the screen picture
};

} // namespace

TEST_F(CaptureCommand, NamesCapturesAndWritesExactlyTheAreaOfTheMode) {
    const QImage picture = photoLike(320, 200, 7);
    const NamingCase cases[] = {
        {"no mode ticked", CaptureMode::None, {}, {}, "", "capture", "", {}},
        {"entire screen",
         CaptureMode::EntireScreen,
         {},
         {},
         "",
         "capture",
         "capture1.jpg",
         picture.rect()},
        {"a gap is filled first",
         CaptureMode::EntireScreen,
         {},
         {"capture1.jpg", "capture3.jpg"},
         "",
         "capture",
         "capture2.jpg",
         picture.rect()},
        {"active window",
         CaptureMode::ActiveWindow,
         QRect(10, 20, 100, 50),
         {},
         "",
         "shot",
         "shot1.jpg",
         QRect(10, 20, 100, 50)},
        {"no active window: the whole desktop",
         CaptureMode::ActiveWindow,
         {},
         {},
         "",
         "w",
         "w1.jpg",
         picture.rect()},
        {"folder text without the separator",
         CaptureMode::EntireScreen,
         {},
         {},
         "day1-",
         "capture",
         "day1-capture1.jpg",
         picture.rect()},
        {"empty base name", CaptureMode::EntireScreen, {}, {}, "", "", "1.jpg", picture.rect()},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty folder of its own, because the number in the name depends on
        // which files are already there.
        QTemporaryDir here;
        const QString folder = here.path() + u'/';
        for (const QString& name : c.present) {
            QFile f(folder + name);
            ASSERT_TRUE(f.open(QIODevice::NewOnly));
        }
        // A new screen for each case, so that grabCount() speaks for this capture alone.
        platform::NullScreen& screen = useScreen(picture, c.activeWindow);
        // The suffix is glued to the folder text: "day1-" gives "<folder>/day1-", and with
        // "capture" and number 1 the file is "<folder>/day1-capture1.jpg", not a file in a
        // subfolder. The final 0 means no wait.
        const CaptureOutcome outcome =
            RunCaptureCommand(component, {c.mode, folder + c.folderSuffix, c.baseName, 0});
        EXPECT_EQ(messageOf(outcome.error), QString());
        // Without a mode the command succeeds but has no result: no error, no path, no grab and no
        // new file.
        if (c.expectedName.isEmpty()) {
            EXPECT_EQ(outcome.path, QString());
            EXPECT_EQ(screen.grabCount(), 0);
            EXPECT_EQ(QDir(here.path()).entryList(QDir::Files), c.present);
            continue;
        }
        EXPECT_EQ(outcome.path, folder + c.expectedName);
        // The expected bytes come from cropping first and encoding afterwards. For QRect(10, 20,
        // 100, 50) that is a 100 by 50 picture whose first pixel is the screen's pixel (10, 20).
        EXPECT_EQ(readAll(folder + c.expectedName), encodeWithCjpeg(picture.copy(c.expectedArea)));
        // QImage treats pictures in different pixel formats as unequal, so the clipboard's copy is
        // converted before it is compared.
        EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                  picture.copy(c.expectedArea));
    }
}

TEST_F(CaptureCommand, AFolderThatCannotTakeTheFileReportsItsFullPathAndKeepsTheClipboard) {
    const QImage picture = photoLike(64, 48, 3);
    useScreen(picture);
    // This folder is never created. The search therefore meets no taken name and settles on number
    // 1, and the error comes only when the file is to be made.
    const QString missing = folder() + QStringLiteral("missing/");
    const CaptureOutcome outcome =
        RunCaptureCommand(component, {CaptureMode::EntireScreen, missing, "capture", 0});
    EXPECT_EQ(outcome.path, QString());
    EXPECT_EQ(messageOf(outcome.error),
              QStringLiteral("Cannot create file \"%1capture1.jpg\". No such file or directory")
                  .arg(missing));
    // The picture reached the clipboard before the file failed.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), picture);
}

namespace {

// A screen on which a window appears `appearsAfter` into the capture: before that the
// picture is `before`, afterwards `after`.
class ChangingScreen final : public platform::Screen {
public:
    // The time until the change runs from construction, so build the screen right before the
    // capture it is meant for.
    ChangingScreen(QImage before, QImage after, std::chrono::milliseconds appearsAfter)
        : m_before(std::move(before)), m_after(std::move(after)),
          m_change(std::chrono::steady_clock::now() + appearsAfter) {}

    QString name() const override { return QStringLiteral("changing"); }
    // The size is taken from the first picture alone, so both pictures must have the same size.
    QRect desktopRect() override { return m_before.rect(); }
    QRect primaryScreenRect() override { return m_before.rect(); }
    // With no active window, the active window mode falls back to the whole desktop, and both
    // modes can be held to the same full picture.
    std::optional<QRect> activeWindowRect() override { return std::nullopt; }
    void grab(QImage& into, const QRect& area) override {
        // The clock is read once, so the recorded time and the choice of picture cannot disagree.
        grabbedAt = std::chrono::steady_clock::now();
        into = (grabbedAt >= m_change ? m_after : m_before).copy(area);
    }
    void hideWindows(const std::vector<QWidget*>&) override {}
    bool clipboardAccepted() override { return true; }

    // Time of the latest grab, read by the test once the capture is over.
    std::chrono::steady_clock::time_point grabbedAt;

private:
    QImage m_before;
    QImage m_after;
    std::chrono::steady_clock::time_point m_change;
};

} // namespace

TEST_F(CaptureCommand, ThePixelsAreTakenAfterTheWait) {
    const QImage before = photoLike(80, 60, 1);
    const QImage after = photoLike(80, 60, 2);
    // The window appears after 150 ms and the wait is 300 ms. A grab made at the start would give
    // `before`, while one made after the wait gives `after`.
    for (const CaptureMode mode : {CaptureMode::EntireScreen, CaptureMode::ActiveWindow}) {
        // Read before the screen is built, so the change comes no earlier than 150 ms after
        // `start`.
        const auto start = std::chrono::steady_clock::now();
        auto screen =
            std::make_unique<ChangingScreen>(before, after, std::chrono::milliseconds(150));
        ChangingScreen& changing = *screen;
        platform::setScreen(std::move(screen));
        QTemporaryDir here;
        const CaptureOutcome outcome =
            RunCaptureCommand(component, {mode, here.path() + u'/', "capture", 300});
        // Stop here on an error: the grab time and the path below mean something only after a
        // successful capture.
        ASSERT_FALSE(outcome.error);
        // Lower bounds only: the wait is a correctness matter, never a speed one.
        EXPECT_GE(changing.grabbedAt - start, std::chrono::milliseconds(300));
        EXPECT_EQ(readAll(outcome.path), encodeWithCjpeg(after));
    }
}
