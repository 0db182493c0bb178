// x-server: --screen 2560x1024x24 --monitors 2:1
// The one-shot captures of the real quorbel under openbox on an X server with two
// monitors side by side, the right one primary (so the other one holds the desktop's
// origin): the entire screen, a selection on each monitor and across them, the active
// window on each monitor. Every file is checked against an independent read of the root
// (ImageMagick's import) as libjpeg's cjpeg writes it.
#include "tests/wm/CommandLineFixture.h"

#include <algorithm>
#include <utility>

using namespace command_line_fixture;
using namespace testing_support;

namespace {

const QRect kLeft(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1280, 1024); // the primary monitor

// The pixels a drag between two points selects, whichever way it went: the far corner
// lies just outside.
QRect Spanned(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
}

// The overlay's window as the server has it: shown, and where.
QRect OverlayGeometry(qint64 pid) {
    const auto found =
        runCommand(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", Num(int(pid)),
                                               "--name", "^CaptureRectForm$"});
    const QString window = QString::fromUtf8(found.out).trimmed();
    if (!found.ok() || window.isEmpty() || window.contains(u'\n'))
        return {};
    const auto shell =
        runCommand(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window});
    QRect geometry;
    for (const QByteArray& line : shell.out.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        const int value = pair[1].toInt();
        if (pair[0] == "X")
            geometry.moveLeft(value);
        else if (pair[0] == "Y")
            geometry.moveTop(value);
        else if (pair[0] == "WIDTH")
            geometry.setWidth(value);
        else if (pair[0] == "HEIGHT")
            geometry.setHeight(value);
    }
    return geometry;
}

// xdotool's drag from one point to another, through a point between them.
QStringList Drag(QPoint from, QPoint to) {
    const QPoint third = (2 * from + to) / 3;
    return {"mousemove", Num(from.x()), Num(from.y()),  "mousedown",
            "1",         "mousemove",   Num(third.x()), Num(third.y()),
            "mousemove", Num(to.x()),   Num(to.y()),    "mouseup",
            "1"};
}

class TwoMonitorsEndToEnd : public CommandLine {
protected:
    // Runs a one-shot capture and checks its file against `expected`, as cjpeg writes it.
    void ExpectCaptured(const QStringList& args, const QImage& expected, int number,
                        const std::function<void(QProcess&)>& act = {}) {
        const Outcome run = Quorbel(args, act);
        ExpectFileOf(run, expected, number);
    }

    void ExpectFileOf(const Outcome& run, const QImage& expected, int number) {
        const QString path = home.desktop() + QStringLiteral("/capture%1.jpg").arg(number);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, (path + u'\n').toStdString());
        const QByteArray file = FileBytes(path);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(decodeWithDjpeg(file).size(), expected.size());
        EXPECT_TRUE(file == encodeWithCjpeg(expected)) << "not the pixels of the screen";
        EXPECT_TRUE(ClipboardPicture() == expected);
    }
};

TEST_F(TwoMonitorsEndToEnd, EntireScreenAndSelectionsOnEachMonitorAndAcross) {
    const QImage root = grabRootWithImport();
    ASSERT_EQ(root.size(), QSize(2560, 1024));
    int number = 0;
    ExpectCaptured({"--capture", "screen", "--delay", "0"}, root, ++number);

    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"on the other monitor, at the desktop's origin", {10, 20}, {110, 70}},
        {"on the primary monitor", {1300, 30}, {1420, 110}},
        {"across, from the other monitor to the primary", {1200, 400}, {1400, 600}},
        {"across, from the primary to the other, up and left", {1700, 900}, {1000, 700}},
        {"up to the primary's far corner", {2400, 900}, {2559, 1023}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect selected = Spanned(c.from, c.to);
        ExpectCaptured({"--capture", "selection", "--delay", "0"}, root.copy(selected), ++number,
                       [&](QProcess& p) {
                           // One window over both monitors, as the window manager left it, holding
                           // the pointer.
                           ASSERT_TRUE(waitUntil(
                               [&] {
                                   return OverlayGeometry(p.processId()) ==
                                              QRect(0, 0, 2560, 1024) &&
                                          testing_support::inputHeldElsewhere();
                               },
                               20000));
                           ASSERT_TRUE(Xdotool(Drag(c.from, c.to)));
                       });
    }
}

TEST_F(TwoMonitorsEndToEnd, ActiveWindowOnEachMonitor) {
    XClient x;
    const struct {
        const char* what;
        QRect client;
        QRect monitor;
    } cases[] = {
        {"on the other monitor", QRect(200, 150, 300, 200), kLeft},
        {"on the primary monitor", QRect(1700, 500, 260, 180), kRight},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t window = x.createWindow(
            {c.client, 0, /*patterned=*/true, 0, 0, /*overrideRedirect=*/false, "monitor case"});
        // Managed, framed and active (openbox activates a new window).
        ASSERT_TRUE(waitUntil(
            [&] { return x.activeWindow() == window && x.frameExtents(window).size() == 4; }));
        const QList<int> extents = x.frameExtents(window); // left, right, top, bottom
        // The window manager placed it where it saw fit: over to its monitor.
        ASSERT_TRUE(
            Xdotool({"windowmove", Num(int(window)), Num(c.client.x()), Num(c.client.y())}));
        // Where the frame is now. The window manager may still be acting on the move (a
        // window first placed on the same monitor counts as there too), and it redraws the
        // frame after the move and the activation: a capture is judged only when the
        // frame's place and pixels were the same before and after it (on a busy machine
        // they may not be; then it is made again).
        auto frameNow = [&] {
            const QRect inside = x.rootGeometry(window);
            return inside.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
        };
        bool judged = false;
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            QRect frame;
            ASSERT_TRUE(waitUntil([&] {
                frame = frameNow();
                return c.client.width() == frame.width() - extents[0] - extents[1] &&
                       x.isViewable(window) && c.monitor.contains(frame);
            }));
            QImage shown;
            ASSERT_TRUE(waitUntil([&] {
                const QImage now = grabRootWithImport().copy(frame);
                return std::exchange(shown, now) == now;
            }));
            const Outcome run = Quorbel({"--capture", "window", "--delay", "0"});
            ++number;
            if (frameNow() != frame || grabRootWithImport().copy(frame) != shown)
                continue;
            judged = true;
            ExpectFileOf(run, shown, number);
        }
        EXPECT_TRUE(judged) << "the frame never held still around a capture";
        x.destroyWindow(window);
    }
}

} // namespace
