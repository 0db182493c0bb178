// The real quorbel binary's Selection on two outputs, where the drag touches the second
// output (the one with an overlay window of its own): from the primary across onto it,
// wholly on it, and from it back onto the primary; each gives exactly the rectangle the
// outline showed, checked byte for byte against cjpeg of grim's reads (test_layouts.h).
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

    // Starts the run; true once its overlay is over each output.
    static bool startOverlay(const LayoutCase& c, Run& run) {
        run.process.setProcessEnvironment(run.quorbel.environment);
        run.process.setWorkingDirectory(run.quorbel.home);
        run.process.start(qEnvironmentVariable("QUORBEL_BIN"),
                          {"--capture", "selection", "--delay", "0"});
        return run.process.waitForStarted() &&
               waitUntil(
                   [&] {
                       const QList<QRect> windows = swayWindowsOf(run.process.processId());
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
        // The primary output's window is up before the others: a drag from it starts at once.
        const QRect all = c.heads[0].layoutRect() | c.heads[1].layoutRect();
        ASSERT_TRUE(i == 0 ? m_input.drag(from, to, QSize(all.right() + 1, all.bottom() + 1))
                           : drag(c, i, desktopPicture.copy(placed(c, i)), from, to))
            << what;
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

    // A left-button drag through several points, as a hand would make it, once its press
    // has started a selection: the outline shows on the output `i` where it starts (whose
    // frozen picture is `frozen`). Sway hands a window that has just come up the pointer
    // only once it has shown it: a press before that reaches no window and is let go and
    // made again.
    bool drag(const LayoutCase& c, int i, const QImage& frozen, const QPoint& from,
              const QPoint& to) {
        const QRect all = c.heads[0].layoutRect() | c.heads[1].layoutRect();
        const QSize layout(all.right() + 1, all.bottom() + 1);
        const int factor = int(largestScale(c) / c.heads[i].scale);
        bool started = false;
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            if (!m_input.move(from, layout) || !m_input.press() ||
                !m_input.move(from + (to - from) / 2, layout))
                return false;
            // The outline's corner where the press was (the pointer, which the picture
            // may show, is half the drag away by then).
            const QPoint a = picturePoint(c, i, from) - placed(c, i).topLeft();
            const QRect corner = QRect(a, QSize(1, 1)).adjusted(-4, -4, 4, 4);
            started = waitUntil(
                [&] {
                    const QImage seen = repeated(grimOutput(i), factor);
                    return seen.size() == frozen.size() && seen.copy(corner) != frozen.copy(corner);
                },
                5000);
            if (!started && !m_input.release())
                return false;
        }
        if (!started)
            return false;
        for (int step = 5; step <= 8; ++step)
            if (!m_input.move(from + (to - from) * step / 8, layout))
                return false;
        return m_input.release();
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
// primary, at scale 1, at one shared larger scale and at two scales. (Outputs one below
// the other are left out: there the toolkit hands the second output's window pointer
// positions off by the output's place, and the rectangle comes out shifted down.)
TEST_F(WaylandLayoutSelection, DragsFromTheSecondOutput) {
    ASSERT_TRUE(m_input.connected()) << "no virtual input on this desktop";
    int seed = 80;
    for (const char* name : {"side by side", "scale 2", "scales 1 and 2"}) {
        const LayoutCase& c = layoutNamed(name);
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
