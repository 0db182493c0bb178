// No capture lost, on a screen without a display server: a grab that fails leaves the
// component's picture as it was, and a clipboard that refuses the picture still gets
// it saved (then its error is reported).
#include "app/CaptureCommand.h"
#include "capture/DwenCapture.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A fixed picture with a window on it; its grabs can be made to fail, as a grab fails
// when the window closes or the server refuses, after the component made room for them.
class FlakyScreen final : public platform::Screen {
public:
    explicit FlakyScreen(QImage picture) : m_picture(std::move(picture)) {}

    QString name() const override { return QStringLiteral("flaky"); }
    QRect desktopRect() override { return m_picture.rect(); }
    QRect primaryScreenRect() override { return m_picture.rect(); }
    std::optional<QRect> activeWindowRect() override { return QRect(10, 20, 30, 40); }
    void grab(QImage& into, const QRect& area) override {
        if (failing)
            throw platform::Exception(QStringLiteral("Cannot read the screen"));
        into = m_picture.copy(area);
    }
    void hideWindows(const std::vector<QWidget*>&) override {}
    bool clipboardAccepted() override { return true; }

    bool failing = false;

private:
    QImage m_picture;
};

QString MessageOf(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
        return e.message();
    }
    return {};
}

class NoCaptureLost : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<FlakyScreen>(picture);
        screen = owned.get();
        platform::setScreen(std::move(owned));
        component.setMinimize(false);
        component.setDelay(0);
    }
    void TearDown() override {
        platform::test_seam::setClipboardOwnershipCheck(nullptr);
        platform::setScreen(nullptr);
    }

    const QImage picture = testing_support::photoLike(120, 90, 5);
    FlakyScreen* screen = nullptr;
    TDwenScreenCapture component;
};

} // namespace

TEST_F(NoCaptureLost, AFailedGrabLeavesThePreviousPictureInFBitmap) {
    const struct {
        const char* what;
        bool sameSize; // the failing capture is of the held picture's size
    } cases[] = {{"another size", false}, {"the same size", true}};
    for (const auto& c : cases) {
        screen->failing = false;
        const QImage held = component.CaptureDesktop().copy();
        screen->failing = true;
        EXPECT_THROW(c.sameSize ? component.CaptureDesktop() : component.CaptureActiveWindow(),
                     platform::Exception)
            << c.what;
        EXPECT_EQ(component.Bitmap(), held) << c.what;
    }
}

TEST_F(NoCaptureLost, AClipboardThatRefusesStillGetsThePictureSavedThenReported) {
    platform::test_seam::setClipboardOwnershipCheck([] { return false; });
    const struct {
        CaptureMode mode;
        QRect area;
    } cases[] = {{CaptureMode::EntireScreen, picture.rect()},
                 {CaptureMode::ActiveWindow, QRect(10, 20, 30, 40)}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        int events = 0;
        component.OnCapture = [&](QObject*) { ++events; };
        const CaptureOutcome outcome =
            RunCaptureCommand(component, {c.mode, dir.path() + u'/', "capture", 0});
        EXPECT_EQ(MessageOf(outcome.error), "Cannot open clipboard");
        EXPECT_EQ(outcome.path, dir.path() + "/capture1.jpg");
        QFile file(dir.path() + "/capture1.jpg");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == testing_support::encodeWithCjpeg(picture.copy(c.area)));
        EXPECT_EQ(events, 0) << "the capture itself failed";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"capture1.jpg"});
    }
}
