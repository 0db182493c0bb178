// wayland-desktops: gnome
// The active window on GNOME: no GNOME interface tells a program which window is in front,
// so `--capture window` asks the desktop portal for an interactive screenshot, and GNOME
// answers with its own screenshot dialog. The test plays the user in that dialog with the
// desktop's keyboard: "Grab the current window" with "Include the window border", Take
// Screenshot, then Share; the file is then exactly that window, as GNOME frames it.
// Cancelling, in the dialog or at its preview, ends the capture as cancelled (exit 1)
// and writes nothing.
#include "tests/support/EndToEnd.h"
#include "tests/support/GnomeDesktop.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QPair>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// evdev key codes
const int Alt = 56, Escape = 1;
const int KeyB = 48, KeyC = 46, KeyS = 31, KeyW = 17;

// A window as far as its states go: the shell's id and how often it has been shown.
using State = QPair<quint64, int>;

QList<State> statesNow() {
    QList<State> states;
    for (const gnome::Window& w : gnome::windows())
        states << State(w.id, w.shown);
    return states;
}

// The focused window once it shows in a state none of `before`: a dialog that came up,
// or came back.
std::optional<gnome::Window> focusedWindowOtherThan(const QList<State>& before) {
    std::optional<gnome::Window> found;
    waitUntil(
        [&] {
            found = gnome::focusedWindow();
            return found && found->visible && found->shown > 0 &&
                   !before.contains(State(found->id, found->shown));
        },
        60000);
    return found && !before.contains(State(found->id, found->shown)) ? found : std::nullopt;
}

// Another program's window with known pixels, focused, its frame at `at`.
class GnomeKnownWindow {
public:
    GnomeKnownWindow(const QImage& known, const QPoint& at) : picture(known) {
        QFile file(m_dir.path() + QStringLiteral("/picture.ppm"));
        if (!file.open(QIODevice::WriteOnly) || file.write(toPpm(picture)) < 0)
            return;
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("QUORBEL_KNOWN_WINDOW"), {file.fileName(), "1"});
        m_at = at;
    }
    ~GnomeKnownWindow() {
        m_process.kill();
        m_process.waitForFinished();
    }
    GnomeKnownWindow(const GnomeKnownWindow&) = delete;
    GnomeKnownWindow& operator=(const GnomeKnownWindow&) = delete;

    // Shown and focused, then placed where asked, and the shell shows its pixels there.
    bool ready() {
        const qint64 pid = m_process.processId();
        const auto focused = [&] {
            const std::optional<gnome::Window> w = gnome::focusedWindow();
            return w && w->pid == pid && w->visible ? w : std::nullopt;
        };
        return m_process.waitForStarted() &&
               waitUntil([&] { return focused().has_value(); }, 20000) && gnome::place(pid, m_at) &&
               waitUntil(
                   [&] { return focused().value_or(gnome::Window()).frame.topLeft() == m_at; }) &&
               waitUntil([&] { return gnome::screenshot(frame()) == picture; }, 20000);
    }

    QRect frame() const {
        for (const gnome::Window& w : gnome::windows())
            if (w.pid == m_process.processId())
                return w.frame;
        return {};
    }

    const QImage picture;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QPoint m_at;
};

// `quorbel --capture window`, running while the test plays the user.
class WindowCapture {
public:
    WindowCapture() {
        m_process.setProcessEnvironment(quorbel.environment);
        m_process.setWorkingDirectory(quorbel.home);
        m_process.start(qEnvironmentVariable("QUORBEL_BIN"),
                        {"--capture", "window", "--delay", "0"});
    }
    ~WindowCapture() {
        m_process.kill();
        m_process.waitForFinished();
    }
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // Its end, with its exit code and messages; false when it did not end by itself.
    bool ended() {
        if (!m_process.waitForFinished(60000))
            return false;
        exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        out = QString::fromLocal8Bit(m_process.readAllStandardOutput());
        err = QString::fromLocal8Bit(m_process.readAllStandardError());
        return true;
    }

    QuorbelCommand quorbel; // its home, where captures go
    int exitCode = -1;
    QString out, err;

private:
    QProcess m_process;
};

class GnomeActiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (testDesktop() != Desktop::Gnome)
            GTEST_SKIP() << "GNOME's own screenshot dialog: on GNOME only";
        ASSERT_TRUE(input.connected());
    }

    // The dialog the portal shows for the capture, focused.
    std::optional<gnome::Window> dialog(const QList<State>& before) {
        std::optional<gnome::Window> d = focusedWindowOtherThan(before);
        if (d)
            shown << State(d->id, d->shown);
        return d;
    }

    // "Grab the current window", "Include the window border", "Take Screenshot"; then the
    // dialog comes back with the picture taken.
    std::optional<gnome::Window> takeTheCurrentWindow(const QList<State>& before) {
        if (!input.keys({Alt, KeyW}) || !input.keys({Alt, KeyB}) || !input.keys({Alt, KeyS}))
            return std::nullopt;
        return dialog(before + shown);
    }

    VirtualInput input;
    QList<State> shown; // the dialog's states so far
};

TEST_F(GnomeActiveWindow, TheWindowPickedInGnomesDialogIsCapturedWithItsFrame) {
    GnomeKnownWindow window(Pattern(QSize(320, 200)), QPoint(300, 200));
    ASSERT_TRUE(window.ready());
    const QList<State> before = statesNow();

    WindowCapture capture;
    const std::optional<gnome::Window> options = dialog(before);
    ASSERT_TRUE(options) << "GNOME's screenshot dialog did not come up";
    const std::optional<gnome::Window> preview = takeTheCurrentWindow(before);
    ASSERT_TRUE(preview) << "the dialog did not come back with the picture";
    EXPECT_EQ(preview->pid, options->pid);
    ASSERT_TRUE(input.keys({Alt, KeyS})); // Share

    ASSERT_TRUE(capture.ended());
    EXPECT_EQ(capture.exitCode, 0) << capture.err.toStdString();
    EXPECT_EQ(capture.quorbel.files().join(u' ').toStdString(), "capture1.jpg");
    const QByteArray jpeg = capture.quorbel.file("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    // GNOME draws no frame around a Wayland program's window: its frame is the window.
    EXPECT_EQ(decodeWithDjpeg(jpeg).size(), window.frame().size());
    EXPECT_TRUE(jpeg == encodeWithCjpeg(window.picture)) << "not the window's pixels";
}

TEST_F(GnomeActiveWindow, CancellingInGnomesDialogEndsTheCaptureCancelled) {
    struct Case {
        const char* name;
        bool takeFirst; // cancelled at the preview of the picture taken
        QList<int> keys;
    };
    const Case cases[] = {
        {"Cancel in the dialog", false, {Alt, KeyC}},
        {"Escape in the dialog", false, {Escape}},
        {"Cancel at the preview", true, {Alt, KeyC}},
    };
    GnomeKnownWindow window(Pattern(QSize(240, 160)), QPoint(200, 150));
    ASSERT_TRUE(window.ready());
    for (const Case& c : cases) {
        shown.clear();
        const QList<State> before = statesNow();
        WindowCapture capture;
        ASSERT_TRUE(dialog(before)) << c.name << ": the dialog did not come up";
        if (c.takeFirst) {
            ASSERT_TRUE(takeTheCurrentWindow(before)) << c.name << ": no preview";
        }
        ASSERT_TRUE(input.keys(c.keys)) << c.name;

        ASSERT_TRUE(capture.ended()) << c.name;
        EXPECT_EQ(capture.exitCode, 1) << c.name << ": " << capture.err.toStdString();
        EXPECT_EQ(capture.err.trimmed().toStdString(), "cancelled") << c.name;
        EXPECT_EQ(capture.out.toStdString(), "") << c.name;
        EXPECT_EQ(capture.quorbel.files().join(u' ').toStdString(), "") << c.name;
        // The window is back in front for the next case.
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<gnome::Window> w = gnome::focusedWindow();
            return w && w->frame == window.frame();
        })) << c.name;
    }
}

} // namespace
