// A freeze that fails (the screen cannot be read): the error is shown once and the
// selection capture ends there. No overlay comes up to select on, no file is written,
// and the component's picture, the clipboard and OnCapture are left alone.
#include "app/CaptureCommand.h"
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "capture/OutlineTicks.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A small screen whose pixels can be made unreadable.
class UnreadableScreen final : public platform::Screen {
public:
    QString name() const override { return QStringLiteral("unreadable"); }
    QRect desktopRect() override { return QRect(0, 0, 64, 48); }
    QRect primaryScreenRect() override { return QRect(0, 0, 64, 48); }
    std::optional<QRect> activeWindowRect() override { return std::nullopt; }
    void grab(QImage& into, const QRect&) override {
        if (unreadable)
            throw platform::Exception(QStringLiteral("Cannot read the screen"));
        into.fill(qRgb(9, 99, 199));
    }
    void hideWindows(const std::vector<QWidget*>& windows) override {
        for (QWidget* w : windows)
            w->hide();
    }
    bool clipboardAccepted() override { return true; }

    bool unreadable = false;
};

// Runs `action`; reads and closes every error box that opens meanwhile, after running
// `whileShown` with the box up.
QStringList ErrorBoxesDuring(const std::function<void()>& action,
                             const std::function<void()>& whileShown = {}) {
    QStringList shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            if (whileShown)
                whileShown();
            box->accept();
        }
    });
    poll.start(10);
    action();
    return shown;
}

// Counts the overlay's showings.
class ShowCounter : public QObject {
public:
    int shown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TCaptureRectForm*>(watched))
            ++shown;
        return false;
    }
};

class OverlayFailedFreeze : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<UnreadableScreen>();
        screen = owned.get();
        platform::setScreen(std::move(owned));
        qApp->installEventFilter(&showings);
    }
    void TearDown() override {
        qApp->removeEventFilter(&showings);
        platform::setScreen(nullptr);
    }

    UnreadableScreen* screen = nullptr;
    ShowCounter showings;
    TOutlineTickSource ticks; // the overlays' ticks, given by the test
};

} // namespace

TEST_F(OverlayFailedFreeze, TheOverlayShowsTheErrorAndNeverComesUp) {
    screen->unreadable = true;
    DashPhase = 8;
    std::unique_ptr<TCaptureRectForm> form;
    // However long the box stays up, the outline of an overlay that never comes up does not
    // march: a tick is due then if Timer1 runs.
    const QStringList shown = ErrorBoxesDuring([&] { form = std::make_unique<TCaptureRectForm>(); },
                                               [&] { ticks.Tick(); });
    ASSERT_EQ(shown.join(u'|').toStdString(), "Cannot read the screen.");
    EXPECT_FALSE(form->Frozen());
    EXPECT_TRUE(form->ScreenBitmap().isNull());
    // The rest of its making went on as usual, but for a timer with nothing to march.
    EXPECT_EQ(form->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(DashPhase, 128);
    EXPECT_FALSE(form->Timer1.isActive());

    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_EQ(showings.shown, 0);
    EXPECT_FALSE(form->isVisible());
    ticks.Tick();
    EXPECT_EQ(DashPhase, 128);
}

TEST_F(OverlayFailedFreeze, TheCaptureEndsThereLeavingFileClipboardAndPictureAlone) {
    TDwenScreenCapture component;
    component.setMinimize(false);
    int events = 0;
    component.OnCapture = [&](QObject*) { ++events; };
    const QImage before = component.CaptureDesktop(); // the picture held before
    ASSERT_EQ(events, 1);
    ASSERT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), before);

    screen->unreadable = true;
    QTemporaryDir dir;
    CaptureOutcome outcome;
    const QStringList shown = ErrorBoxesDuring([&] {
        outcome =
            RunCaptureCommand(component, {CaptureMode::Selection, dir.path() + u'/', "capture", 0});
    });

    EXPECT_EQ(shown.join(u'|').toStdString(), "Cannot read the screen.");
    EXPECT_FALSE(outcome.error) << "shown once, where it happened";
    EXPECT_EQ(outcome.path, QString());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(showings.shown, 0) << "no overlay to select on";
    EXPECT_EQ(component.Bitmap(), before);
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), before);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(CaptureRectForm, nullptr);
}
