// The real quorbel binary's Selection on two outputs in every layout of the table: the
// overlay over the primary output shows the frozen screen pixel for pixel, at fractional
// scales as at whole ones, with the outline's own pixels while a drag goes on, and the
// drag gives exactly the rectangle the outline showed, checked byte for byte against
// cjpeg of grim's reads (test_layouts.h).
#include "tests/wayland/overlay_pixels.h"
#include "tests/wayland/test_layouts.h"

#include <QProcess>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

TEST_F(WaylandLayouts, SelectionIsWhatTheOutlineShowedOnThePrimaryOutput) {
    VirtualInput input;
    ASSERT_TRUE(input.connected()) << "no virtual input on this desktop";
    int seed = 40;
    for (const LayoutCase& c : kCases) {
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        const QImage desktopPicture = desktop(c);
        ASSERT_FALSE(desktopPicture.isNull()) << c.name;
        QRect layout;
        for (const Head& h : c.heads)
            layout |= h.layoutRect();

        const double s = largestScale(c);
        QuorbelCommand quorbel;
        QProcess p;
        p.setProcessEnvironment(quorbel.environment);
        p.setWorkingDirectory(quorbel.home);
        p.start(qEnvironmentVariable("QUORBEL_BIN"), {"--capture", "selection", "--delay", "0"});
        ASSERT_TRUE(p.waitForStarted()) << c.name;
        // The overlay covers HEADLESS-1, the toolkit's primary screen.
        const QRect primary = c.heads[0].layoutRect();
        ASSERT_TRUE(waitUntil([&] { return swayWindowOf(p.processId()) == primary; }, 20000))
            << c.name << ": no overlay over the primary output";
        // The overlay shows the frozen screen pixel for pixel (at a fractional scale too,
        // where the toolkit would draw at the next integer scale for the compositor to
        // scale down), and the outline's own pixels from the pressed device pixel to the
        // pointer's. Layout pixels (here the window's own): the outline starts at the
        // pressed pixel and ends before the released one, in the picture's pixels.
        const int factor = int(s / c.heads[0].scale);
        const QImage before = desktopPicture.copy(placed(c, 0));
        const QPoint from = primary.topLeft() + QPoint(101, 83);
        const QPoint to = primary.topLeft() + QPoint(301, 213);
        dragOnTheOverlay(input, c.name, primary, c.heads[0].scale,
                         QSize(layout.right() + 1, layout.bottom() + 1),
                         before.scaled(before.size() / factor), from, to);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name;
        EXPECT_EQ(p.exitCode(), 0) << c.name << ": " << p.readAllStandardError().toStdString();

        const auto picturePoint = [&](const QPoint& at) {
            const QPoint local = at - primary.topLeft();
            return placed(c, 0).topLeft() +
                   QPoint(int(std::floor(local.x() * s)), int(std::floor(local.y() * s)));
        };
        const QRect selected(picturePoint(from), picturePoint(to) - QPoint(1, 1));
        const QByteArray jpeg = quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << c.name;
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), selected.size()) << c.name;
        EXPECT_TRUE(jpeg == encodeWithCjpeg(desktopPicture.copy(selected)))
            << c.name << ": not the dragged rectangle";
    }
}

} // namespace
