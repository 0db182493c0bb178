// The real quorbel binary on a private X server with openbox, worked as a user would
// with xdotool: its files checked with djpeg/cjpeg against an independent grab of the
// screen (ImageMagick's import), its clipboard read with xclip.
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XFixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;

namespace {

using namespace testing_support::controls;

QStringList lines(const QByteArray& out) {
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

QString xdotoolFirst(const QStringList& args) {
    const auto r = runCommand("xdotool", args);
    const QStringList found = lines(r.out);
    return r.ok() && !found.isEmpty() ? found.first() : QString();
}

// A window's rectangle on the root, with its window-manager frame when `withFrame`.
QRect windowRect(const QString& window, bool withFrame) {
    const QString info = QString::fromUtf8(runCommand("xwininfo", {"-id", window}).out);
    auto field = [&info](const QString& name) {
        const int at = info.indexOf(name + ":");
        return at < 0 ? -1 : info.mid(at + name.size() + 1).section(u'\n', 0, 0).trimmed().toInt();
    };
    QRect r(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"));
    if (!withFrame)
        return r;
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const QString extents =
        QString::fromUtf8(runCommand("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).out);
    const QStringList parts = extents.section(u'=', 1).split(u',');
    if (parts.size() != 4)
        return {};
    return r.adjusted(-parts[0].trimmed().toInt(), -parts[2].trimmed().toInt(),
                      parts[1].trimmed().toInt(), parts[3].trimmed().toInt());
}

// The shared run, worked with xdotool on the X server.
class Quorbel : public QuorbelRun {
public:
    bool started() { return !(mainWindow = process.mainWindowShown()).isEmpty(); }

    QString findMainWindow() const { return process.visibleWindow("Quorbel"); }

    // The program's other visible window: the folder picker.
    QString findPicker() const {
        const auto r = runCommand(
            "xdotool", {"search", "--onlyvisible", "--pid", QString::number(process.processId())});
        for (const QString& w : lines(r.out))
            if (w != mainWindow)
                return w;
        return {};
    }

    // Browse, then the picker is moved aside (it first shows centred, over the main
    // window) so that the main window's controls can be clicked. Empty when no picker.
    QString showPickerAside() const {
        click(BrowseButton);
        QString picker;
        if (!waitUntil([&] { return !(picker = findPicker()).isEmpty(); }) ||
            !waitUntil([&] { return xdotoolFirst({"getactivewindow"}) == picker; }))
            return {};
        runCommand("xdotool", {"windowmove", picker, "0", "0"});
        const QRect main = windowRect(mainWindow, true);
        if (!waitUntil([&] { return !windowRect(picker, true).intersects(main); }))
            return {};
        return picker;
    }

    void click(const QPoint& at, int times = 1) const {
        // No --sync: it would wait for ever when the pointer is already there.
        runCommand("xdotool", {"mousemove", "--window", mainWindow, QString::number(at.x()),
                               QString::number(at.y()), "click", "--repeat", QString::number(times),
                               "--delay", "80", "1"});
    }

    bool mainWindowBack() const {
        return waitUntil([this] { return findMainWindow() == mainWindow; });
    }

    QString mainWindow;
};

// A static screen: a two-coloured pattern on the root, which nothing else draws over.
void paintRoot() {
    ASSERT_TRUE(
        runCommand("xsetroot", {"-mod", "7", "5", "-fg", "#d04010", "-bg", "#1060c0"}).ok());
}

// A static screen where every pixel differs from its neighbours: any change of a JPEG
// setting (quality, sampling, DCT, tables) changes the encoded bytes.
void paintBusyRoot() {
    XClient x;
    x.setRootPicture(Pattern(QGuiApplication::primaryScreen()->size()));
}

} // namespace

TEST(EndToEnd, EntireScreenTwiceGivesCapture1And2WithTheScreensPixels) {
    paintBusyRoot();
    // What the screen shows while Quorbel is off it.
    const QImage screen = grabRootWithImport();
    ASSERT_FALSE(screen.isNull());
    const QByteArray expectedJpeg = encodeWithCjpeg(screen);
    ASSERT_FALSE(expectedJpeg.isEmpty());

    Quorbel q;
    ASSERT_TRUE(q.started());
    const QRect placed = windowRect(q.mainWindow, false);
    // Centred on the desktop (within the frame that the window manager adds).
    EXPECT_LE(std::abs(placed.center().x() - screen.width() / 2), 16) << placed.x();
    EXPECT_LE(std::abs(placed.center().y() - screen.height() / 2), 32) << placed.y();
    EXPECT_EQ(placed.size(), QSize(315, 107));

    for (const char* name : {"capture1.jpg", "capture2.jpg"}) {
        q.click(CaptureButton);
        const QByteArray jpeg = q.waitForJpeg(name);
        ASSERT_FALSE(jpeg.isEmpty())
            << name << " never came; files: " << q.files().join(", ").toStdString();
        EXPECT_TRUE(jpeg == expectedJpeg) << name << " differs from cjpeg's encoding of the screen";
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), screen.size()) << name;
        EXPECT_TRUE(q.mainWindowBack()) << name;
        EXPECT_EQ(windowRect(q.mainWindow, false), placed) << name << ": the window moved";

        EXPECT_TRUE(clipboardPicture() == screen)
            << name << ": the clipboard holds another picture";
    }
    EXPECT_EQ(q.files(), QStringList({"capture1.jpg", "capture2.jpg"}));
}

TEST(EndToEnd, ActiveWindowCapturesTheWindowBelowWithItsFrame) {
    paintRoot();
    // A window of known, still content away from where Quorbel sits; it has the focus
    // before Quorbel starts and gets it back while Quorbel is off the screen.
    QProcess logo;
    logo.start("xlogo", {"-geometry", "180x140+30+40"});
    ASSERT_TRUE(logo.waitForStarted());
    QString logoWindow;
    ASSERT_TRUE(waitUntil([&] {
        logoWindow = xdotoolFirst({"search", "--onlyvisible", "--class", "xlogo"});
        return !logoWindow.isEmpty() && xdotoolFirst({"getactivewindow"}) == logoWindow;
    }));
    QRect frame;
    ASSERT_TRUE(waitUntil([&] { return (frame = windowRect(logoWindow, true)).width() > 180; }));
    const QImage expected = grabRootWithImport().copy(frame);
    const QByteArray expectedJpeg = encodeWithCjpeg(expected);

    Quorbel q;
    ASSERT_TRUE(q.started());
    ASSERT_TRUE(waitUntil([&] { return xdotoolFirst({"getactivewindow"}) == q.mainWindow; }));
    q.click(ActiveWindowBox);
    q.click(CaptureButton);
    const QByteArray jpeg = q.waitForJpeg("capture1.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    const QImage picture = decodeWithDjpeg(jpeg);
    EXPECT_EQ(picture.size(), frame.size());
    EXPECT_TRUE(jpeg == expectedJpeg) << "not the logo window with its frame";
    EXPECT_TRUE(q.mainWindowBack());
    EXPECT_TRUE(clipboardPicture() == expected);

    logo.kill();
    logo.waitForFinished();
}

TEST(EndToEnd, RealDoubleClickOnTheTickedBoxKeepsItAndOnAnotherLeavesNoneTicked) {
    paintRoot();
    Quorbel q;
    ASSERT_TRUE(q.started());
    // A double-click on the ticked box flips it twice: still "Entire Screen".
    q.click(EntireScreenBox, 2);
    q.click(CaptureButton);
    ASSERT_FALSE(q.waitForJpeg("capture1.jpg").isEmpty());
    ASSERT_TRUE(q.mainWindowBack());
    // On "Selection": ticked, so "Entire Screen" goes, then unticked: none is left, and
    // Capture does nothing. The next capture, after ticking "Entire Screen" again, is
    // therefore number 2: the clicks are handled in order, so none came in between.
    q.click(SelectionBox, 2);
    q.click(CaptureButton);
    q.click(EntireScreenBox);
    q.click(CaptureButton);
    ASSERT_FALSE(q.waitForJpeg("capture2.jpg").isEmpty());
    EXPECT_EQ(q.files(), QStringList({"capture1.jpg", "capture2.jpg"}));
}

TEST(EndToEnd, BrowseAgainBringsThePickerToTheFront) {
    Quorbel q;
    ASSERT_TRUE(q.started());
    const QString picker = q.showPickerAside();
    ASSERT_FALSE(picker.isEmpty());
    const QRect pickerPlace = windowRect(picker, false);

    // The main window comes to the front.
    q.click(NameLabel);
    ASSERT_TRUE(waitUntil([&] { return xdotoolFirst({"getactivewindow"}) == q.mainWindow; }));
    q.click(BrowseButton);
    EXPECT_TRUE(waitUntil([&] { return xdotoolFirst({"getactivewindow"}) == picker; }));
    const QStringList stacking =
        QString::fromUtf8(runCommand("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).out)
            .section(u'#', 1)
            .split(u',', Qt::SkipEmptyParts);
    ASSERT_FALSE(stacking.isEmpty());
    EXPECT_EQ(stacking.last().trimmed().toULongLong(nullptr, 16), picker.toULongLong())
        << "the picker is not on top";
    EXPECT_EQ(windowRect(picker, false), pickerPlace);
    // Still one picker.
    const auto all = runCommand(
        "xdotool", {"search", "--onlyvisible", "--pid", QString::number(q.process.processId())});
    EXPECT_EQ(lines(all.out).size(), 2);
}

TEST(EndToEnd, ClosingThePickerKeepsTheProgramClosingTheMainWindowEndsIt) {
    const struct {
        const char* name;
        bool byCloseButton; // otherwise by the window manager's close (Alt+F4)
    } cases[] = {{"Close button", true}, {"window manager's close", false}};
    for (const auto& c : cases) {
        Quorbel q;
        ASSERT_TRUE(q.started()) << c.name;
        ASSERT_FALSE(q.showPickerAside().isEmpty()) << c.name;
        runCommand("xdotool", {"key", "--clearmodifiers", "alt+F4"});
        ASSERT_TRUE(waitUntil([&] { return q.findPicker().isEmpty(); })) << c.name;
        // Still there and still answering: Browse shows the picker again, where it was.
        q.click(BrowseButton);
        ASSERT_TRUE(waitUntil([&] { return !q.findPicker().isEmpty(); })) << c.name;
        ASSERT_FALSE(windowRect(q.findPicker(), true).intersects(windowRect(q.mainWindow, true)));
        EXPECT_EQ(q.process.state(), QProcess::Running) << c.name;

        // With the picker shown, closing the main window ends the program.
        if (c.byCloseButton) {
            q.click(CloseButton);
        } else {
            runCommand("xdotool", {"windowactivate", "--sync", q.mainWindow});
            runCommand("xdotool", {"key", "--clearmodifiers", "alt+F4"});
        }
        EXPECT_TRUE(q.process.waitForFinished(20000)) << c.name;
        EXPECT_EQ(q.process.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(q.process.exitCode(), 0) << c.name;
    }
}
