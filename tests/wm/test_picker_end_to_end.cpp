// The real quorbel binary, worked with xdotool as a user would: the folder picker decides
// where captures go.
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Centres of controls, in their window's client coordinates.
const QPoint CaptureButton{160 + 37, 80 + 12};
const QPoint BrowseButton{40 + 37, 32 + 12};
const QPoint TreeFirstRow{8 + 40, 24 + 10};
const QPoint FolderField{8 + 144, 288 + 10};
const QPoint OkButton{136 + 37, 312 + 12};
const QPoint CancelButton{224 + 37, 312 + 12};

QString firstLine(const CommandResult& r) {
    const QStringList found = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    return r.ok() && !found.isEmpty() ? found.first() : QString();
}

QString activeWindow() {
    return firstLine(runCommand("xdotool", {"getactivewindow"}));
}

// "X=..", "Y=..", ...: a window's place on the screen.
QByteArray placeOf(const QString& window) {
    return runCommand("xdotool", {"getwindowgeometry", "--shell", window}).out;
}

class Quorbel {
public:
    explicit Quorbel(const FixtureHome& home) { process.run(home.environment(), home.home()); }

    QString visibleWindow(const QString& title) const { return process.visibleWindow(title); }
    bool started() { return !(main = process.mainWindowShown()).isEmpty(); }

    // No --sync: with the pointer already on the spot (Browse clicked twice running) xdotool
    // waits 15 s for a move that never comes, and under load runCommand's time limit ends it
    // before the click. The server handles the move before the click anyway.
    void click(const QString& window, const QPoint& at) const {
        runCommand("xdotool", {"mousemove", "--window", window, QString::number(at.x()),
                               QString::number(at.y()), "click", "1"});
    }
    static void keys(const QStringList& names) {
        for (const QString& name : names)
            runCommand("xdotool", {"key", "--clearmodifiers", name});
    }

    // Browse, then the picker is shown and has the focus.
    QString browse() {
        click(main, BrowseButton);
        waitUntil([this] { return !(picker = visibleWindow("Select a folder")).isEmpty(); });
        waitUntil([this] { return activeWindow() == picker; });
        return picker;
    }

    // After a capture: the file is written once the program has asked for its windows
    // back, but the window manager may not have shown the main window again yet, and a
    // click before then would land on the desktop.
    bool mainBack() const {
        return waitUntil([this] { return visibleWindow("Quorbel") == main; });
    }

    bool pickerHidden() const {
        return waitUntil([this] { return visibleWindow("Select a folder").isEmpty(); });
    }

    QuorbelProcess process;
    QString main;
    QString picker;
};

// A complete JPEG at `path` (djpeg decodes it).
bool jpegArrives(const QString& path) {
    return waitUntil([&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = f.readAll();
        return !bytes.isEmpty() && runCommand("djpeg", {"-pnm"}, bytes).ok();
    });
}

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

TEST(PickerEndToEnd, CapturesGoWhereThePickerSays) {
    FixtureHome home;
    const QString shots = home.mkdir("Shots");
    const QString typed = home.mkdir("typed");
    Quorbel q(home);
    ASSERT_TRUE(q.started());

    // Before the picker was ever opened: the desktop folder.
    q.click(q.main, CaptureButton);
    ASSERT_TRUE(jpegArrives(home.desktop() + "/capture1.jpg"));
    ASSERT_TRUE(q.mainBack());

    // A folder chosen in the tree: Home, opened, its second folder ("Desktop", "Shots",
    // "typed"), then Ok.
    ASSERT_FALSE(q.browse().isEmpty());
    q.click(q.picker, TreeFirstRow);
    Quorbel::keys({"Down", "Right", "Down", "Down"});
    q.click(q.picker, OkButton);
    ASSERT_TRUE(q.pickerHidden());
    q.click(q.main, CaptureButton);
    ASSERT_TRUE(jpegArrives(shots + "/capture1.jpg")) << filesIn(shots).join(", ").toStdString();
    ASSERT_TRUE(q.mainBack());

    // Browse again while it is open, after the main window came forward: the same window
    // comes to the front, where it was.
    ASSERT_FALSE(q.browse().isEmpty());
    const QString firstPicker = q.picker;
    const QByteArray firstPlace = placeOf(firstPicker);
    ASSERT_TRUE(firstPlace.contains("X="));
    // (The picker, centred too, covers most of the main window.)
    runCommand("xdotool", {"windowactivate", "--sync", q.main});
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == q.main; }));
    EXPECT_EQ(q.browse(), firstPicker);
    EXPECT_EQ(activeWindow(), firstPicker);
    EXPECT_EQ(placeOf(firstPicker), firstPlace);

    // Typed text is used as typed, without a slash added, and Cancel keeps it.
    q.click(q.picker, FolderField);
    Quorbel::keys({"ctrl+a"});
    runCommand("xdotool", {"type", "--delay", "20", typed + "/pre-"});
    q.click(q.picker, CancelButton);
    ASSERT_TRUE(q.pickerHidden());
    q.click(q.main, CaptureButton);
    ASSERT_TRUE(jpegArrives(typed + "/pre-capture1.jpg"))
        << filesIn(typed).join(", ").toStdString();

    EXPECT_EQ(filesIn(home.desktop()), QStringList({"capture1.jpg"}));
    EXPECT_EQ(filesIn(shots), QStringList({"capture1.jpg"}));
}

} // namespace
