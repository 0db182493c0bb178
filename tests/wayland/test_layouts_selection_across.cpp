// The real quorbel binary's Selection on two outputs, where the drag touches the second
// output (the one with an overlay window of its own): from the primary across onto it,
// wholly on it, and from it back onto the primary; each gives exactly the rectangle the
// outline showed, checked byte for byte against cjpeg of grim's reads (test_layouts.h).
// A press on the second output before sway has shown its window there starts nothing.
// Escape with the pointer over the second output cancels.
#include "tests/wayland/test_layouts.h"

#include <QProcess>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

// The focused window's rectangle on the layout, and its process.
struct Focus {
    qint64 pid = 0;
    QRect rect;
};

Focus swayFocus() {
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_tree"});
    std::function<Focus(const QJsonObject&)> find = [&](const QJsonObject& node) -> Focus {
        if (node.value("focused").toBool()) {
            const QJsonObject r = node.value("rect").toObject();
            return {qint64(node.value("pid").toDouble()),
                    QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                          r.value("height").toInt())};
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                if (const Focus f = find(child.toObject()); f.pid != 0)
                    return f;
        return {};
    };
    return r.ok() ? find(QJsonDocument::fromJson(r.out).object()) : Focus{};
}

const LayoutCase& layoutNamed(const char* name) {
    for (const LayoutCase& c : kCases)
        if (qstrcmp(c.name, name) == 0)
            return c;
    ADD_FAILURE() << "no layout " << name;
    return kCases[0];
}

class WaylandLayoutSelection : public WaylandLayouts {
protected:
    // Where a layout pixel on output `i` lies in the picture: the output's picture pixels
    // per layout pixel, rounded down.
    static QPoint picturePoint(const LayoutCase& c, int i, const QPoint& at) {
        const QRect layout = c.heads[i].layoutRect();
        const QRect shown = placed(c, i);
        const QPoint local = at - layout.topLeft();
        return shown.topLeft() +
               QPoint(int(std::floor(local.x() * double(shown.width()) / layout.width())),
                      int(std::floor(local.y() * double(shown.height()) / layout.height())));
    }
    // Picture pixels per layout pixel on output `i`.
    static double pictureScale(const LayoutCase& c, int i) {
        return double(placed(c, i).width()) / c.heads[i].layoutRect().width();
    }

    // One `quorbel --capture selection`, ended with this object if it is still running
    // (its overlay would cover the next layout).
    struct Run {
        QuorbelCommand quorbel;
        QProcess process;
        ~Run() {
            process.kill();
            process.waitForFinished();
        }
    };

    // Starts the run; true once sway shows its overlay over each output (a pointer that
    // moves from then on gives each window its positions on its own output).
    static bool startOverlay(const LayoutCase& c, Run& run) {
        run.process.setProcessEnvironment(run.quorbel.environment);
        run.process.setWorkingDirectory(run.quorbel.home);
        run.process.start(qEnvironmentVariable("QUORBEL_BIN"),
                          {"--capture", "selection", "--delay", "0"});
        return run.process.waitForStarted() && overlayShown(c, run.process.processId());
    }
    static bool overlayShown(const LayoutCase& c, qint64 pid) {
        return waitUntil(
            [&] {
                const QList<QRect> windows = swayWindowsOf(pid, /*placedOnly=*/true);
                return windows.contains(c.heads[0].layoutRect()) &&
                       windows.contains(c.heads[1].layoutRect());
            },
            20000);
    }

    // A drag from `from` on output `i` to `to` on output `j` (layout pixels) under
    // `quorbel --capture selection`: true once the file is the picture's rectangle
    // between the two points.
    void dragAndCheck(const LayoutCase& c, const std::string& what, int i, const QPoint& from,
                      int j, const QPoint& to) {
        const QImage desktopPicture = desktop(c);
        ASSERT_FALSE(desktopPicture.isNull()) << what;
        Run run;
        ASSERT_TRUE(startOverlay(c, run)) << what << ": no overlay over each output";
        // The drag starts with a move onto the output, so the press comes at a position
        // the window got where it stands.
        const QRect all = c.heads[0].layoutRect() | c.heads[1].layoutRect();
        ASSERT_TRUE(m_input.drag(from, to, QSize(all.right() + 1, all.bottom() + 1))) << what;
        ASSERT_TRUE(run.process.waitForFinished(30000)) << what << ": the drag never ended";
        EXPECT_EQ(run.process.exitCode(), 0)
            << what << ": " << run.process.readAllStandardError().toStdString();

        // The outline starts at the pressed pixel and ends before the released one,
        // whichever way the drag went. Where the picture holds the two outputs at scales
        // of their own, the drag keeps to the output where it started.
        const QPoint a = picturePoint(c, i, from);
        QPoint b = picturePoint(c, j, to);
        if (pictureScale(c, i) != pictureScale(c, j)) {
            const QRect start = placed(c, i);
            b = QPoint(std::clamp(b.x(), start.left(), start.right() + 1),
                       std::clamp(b.y(), start.top(), start.bottom() + 1));
        }
        const QRect selected(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                             QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
        const QByteArray jpeg = run.quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << what;
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), selected.size()) << what;
        EXPECT_TRUE(jpeg == encodeWithCjpeg(desktopPicture.copy(selected)))
            << what << ": not the dragged rectangle";
    }

    VirtualInput m_input;
};

TEST_F(WaylandLayoutSelection, DragsAcrossBothOutputs) {
    ASSERT_TRUE(m_input.connected()) << "no virtual input on this desktop";
    int seed = 60;
    for (const LayoutCase& c : kCases) {
        if (c.heads[0].scale != c.heads[1].scale)
            continue; // the picture holds no rectangle across that matches both
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        const QRect one = c.heads[0].layoutRect(), two = c.heads[1].layoutRect();
        // From 60 layout pixels before the border to 60 beyond it.
        const bool beside = two.left() > one.right();
        const QPoint from = beside ? QPoint(two.left() - 60, 100) : QPoint(100, two.top() - 60);
        const QPoint to = beside ? QPoint(two.left() + 60, 200) : QPoint(200, two.top() + 60);
        dragAndCheck(c, std::string(c.name) + ", across", 0, from, 1, to);
    }
}

// A drag that starts on the second output: wholly on it, and from it back onto the
// primary, in every layout of the table.
TEST_F(WaylandLayoutSelection, DragsFromTheSecondOutput) {
    ASSERT_TRUE(m_input.connected()) << "no virtual input on this desktop";
    int seed = 80;
    for (const LayoutCase& c : kCases) {
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        const QRect one = c.heads[0].layoutRect(), two = c.heads[1].layoutRect();
        const bool beside = two.left() > one.right();
        // Up and to the left, so that the pressed corner is not the rectangle's first.
        dragAndCheck(c, std::string(c.name) + ", on the second output", 1,
                     two.topLeft() + QPoint(301, 213), 1, two.topLeft() + QPoint(101, 83));
        // From 60 layout pixels beyond the border to 60 before it.
        const QPoint from = beside ? QPoint(two.left() + 60, 90) : QPoint(90, two.top() + 60);
        const QPoint to = beside ? QPoint(two.left() - 60, 210) : QPoint(210, two.top() - 60);
        dragAndCheck(c, std::string(c.name) + ", from the second onto the primary", 1, from, 0, to);
    }
}

// Until sway shows the second output's window there, it lays the window at the layout's
// origin and hands it the pointer's positions as if it stood there: below a smaller
// primary output, the window's size reaches from the origin onto its own output, and a
// drag pressed there would select a rectangle shifted up by the output's place. Such a
// press starts nothing, even when the drag ends after sway has shown the window: closed
// then, the overlay cancels; a drag made once the window is shown gives exactly its
// rectangle. (Sway shows the window within a moment: a run whose press comes too late is
// made again.)
TEST_F(WaylandLayoutSelection, APressBeforeSwayShowsTheWindowStartsNothing) {
    ASSERT_TRUE(m_input.connected()) << "no virtual input on this desktop";
    const LayoutCase& c = layoutNamed("stacked");
    ASSERT_TRUE(show(c, 120)) << c.name << ": the layout never showed";
    const QImage desktopPicture = desktop(c);
    ASSERT_FALSE(desktopPicture.isNull());
    const QRect two = c.heads[1].layoutRect();
    const QRect all = c.heads[0].layoutRect() | two;
    const QSize layout(all.right() + 1, all.bottom() + 1);
    // On the second output, within the window's size from the origin.
    const QPoint early = two.topLeft() + QPoint(401, 243), earlyTo = early - QPoint(150, 80);
    const QPoint from = two.topLeft() + QPoint(301, 213), to = two.topLeft() + QPoint(101, 83);
    // Where the pointer rests as each overlay starts: away from every rectangle dragged
    // here, since a headless sway draws the pointer into the screen's pixels and the
    // frozen picture would hold it.
    const QPoint rest = two.topLeft() + QPoint(1500, 800);
    for (const bool closed : {true, false}) {
        const char* ending = closed ? "closed" : "a drag once shown";
        bool pressedEarly = false;
        for (int tries = 0; tries < 10 && !pressedEarly; ++tries) {
            ASSERT_TRUE(m_input.move(rest, layout)) << ending;
            Run run;
            run.process.setProcessEnvironment(run.quorbel.environment);
            run.process.setWorkingDirectory(run.quorbel.home);
            run.process.start(qEnvironmentVariable("QUORBEL_BIN"),
                              {"--capture", "selection", "--delay", "0"});
            ASSERT_TRUE(run.process.waitForStarted()) << ending;
            const qint64 pid = run.process.processId();
            ASSERT_TRUE(waitUntil([&] { return swayWindowsOf(pid).contains(two); }, 20000))
                << ending << ": no overlay window over the second output";
            if (swayWindowsOf(pid, /*placedOnly=*/true).contains(two))
                continue; // shown already
            ASSERT_TRUE(m_input.move(early, layout) && m_input.press() &&
                        m_input.move(earlyTo, layout))
                << ending;
            // Sway has handled the press (the input peer answers once it has): was the
            // window still to be shown then?
            pressedEarly = !swayWindowsOf(pid, /*placedOnly=*/true).contains(two);
            if (pressedEarly) {
                ASSERT_TRUE(overlayShown(c, pid)) << ending << ": no overlay over each output";
            }
            ASSERT_TRUE(m_input.move(earlyTo - QPoint(10, 10), layout) && m_input.release())
                << ending;
            if (!pressedEarly)
                continue;
            if (closed) {
                // After the release: a selection it had ended would stand.
                ASSERT_TRUE(swaymsg({QStringLiteral("[pid=%1] kill").arg(pid)})) << ending;
                ASSERT_TRUE(run.process.waitForFinished(30000)) << ending << ": still up";
                EXPECT_EQ(run.process.exitCode(), 1) << ending << ": the early drag selected";
                EXPECT_TRUE(run.quorbel.files().isEmpty()) << ending;
                continue;
            }
            ASSERT_TRUE(m_input.drag(from, to, layout)) << ending;
            ASSERT_TRUE(run.process.waitForFinished(30000)) << ending << ": the drag never ended";
            EXPECT_EQ(run.process.exitCode(), 0)
                << ending << ": " << run.process.readAllStandardError().toStdString();
            const QRect selected(picturePoint(c, 1, to), picturePoint(c, 1, from) - QPoint(1, 1));
            const QByteArray jpeg = run.quorbel.file("capture1.jpg");
            ASSERT_FALSE(jpeg.isEmpty()) << ending;
            EXPECT_EQ(decodeWithDjpeg(jpeg).size(), selected.size()) << ending;
            EXPECT_TRUE(jpeg == encodeWithCjpeg(desktopPicture.copy(selected)))
                << ending << ": not the rectangle dragged once the window was shown";
        }
        if (!pressedEarly)
            GTEST_SKIP() << ending << ": sway showed the window before every press";
    }
}

// Escape with the pointer (and so the keyboard's focus) on the second output's window.
TEST_F(WaylandLayoutSelection, EscapeOverTheSecondOutputCancels) {
    ASSERT_TRUE(m_input.connected()) << "no virtual input on this desktop";
    int seed = 100;
    for (const char* name : {"side by side", "scales 1 and 2"}) {
        const LayoutCase& c = layoutNamed(name);
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        const QRect two = c.heads[1].layoutRect();
        const QRect layout = c.heads[0].layoutRect() | two;
        Run run;
        ASSERT_TRUE(startOverlay(c, run)) << name << ": no overlay over each output";
        // The focus follows the pointer onto the second output's window (moved again
        // until it does: a window that came up under the pointer gets it only then).
        int step = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const Focus f = swayFocus();
                if (f.pid == run.process.processId() && f.rect == two)
                    return true;
                m_input.move(two.center() + QPoint(++step % 2, 0),
                             QSize(layout.right() + 1, layout.bottom() + 1));
                return false;
            },
            20000))
            << name << ": the second output's window never had the focus";
        ASSERT_TRUE(m_input.key(1)) << name; // KEY_ESC
        ASSERT_TRUE(run.process.waitForFinished(30000)) << name << ": Escape did not end it";
        EXPECT_EQ(run.process.exitCode(), 1) << name;
        EXPECT_EQ(run.process.readAllStandardError().trimmed().toStdString(), "cancelled") << name;
        EXPECT_TRUE(run.quorbel.files().isEmpty()) << name;
    }
}

} // namespace
