// The real quorbel binary's Selection on two outputs in every layout of the table: the
// overlay over the primary output shows the frozen screen pixel for pixel, at fractional
// scales as at whole ones, with the outline's own pixels while a drag goes on, and the
// drag gives exactly the rectangle the outline showed, checked byte for byte against
// cjpeg of grim's reads (test_layouts.h).
#include "tests/wayland/test_layouts.h"

#include <QProcess>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

// What grim shows of an output (`seen`, its device pixels) while a drag from `from` to
// `to` (device pixels, the outline's corners) goes on over `frozen`: empty when it is the
// frozen picture and the outline, else what is wrong. The outline is unscaled: every pixel
// near its edges that is not the frozen one is one of its two colours, and far more than
// a few are. `label`: the size label and the pointer, left out.
QString outlineFault(const QImage& seen, const QImage& frozen, QPoint from, QPoint to,
                     const QRect& label) {
    if (seen.size() != frozen.size())
        return QStringLiteral("no picture of the output");
    const QRect box = QRect(from, to).normalized();
    const auto near = [](int v, int edge) { return std::abs(v - edge) <= 2; };
    int dashes = 0;
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const QRgb shown = seen.pixel(x, y);
            if (shown == frozen.pixel(x, y) || label.contains(x, y))
                continue;
            const bool inBox = box.adjusted(-2, -2, 2, 2).contains(x, y);
            const bool band = inBox && (near(x, box.left()) || near(x, box.right()) ||
                                        near(y, box.top()) || near(y, box.bottom()));
            if (!band)
                return QStringLiteral("pixel %1,%2 is not the frozen screen's").arg(x).arg(y);
            if (shown != 0xffff0000u && shown != 0xffffffffu)
                return QStringLiteral("outline pixel %1,%2 is %3, neither red nor white")
                    .arg(x)
                    .arg(y)
                    .arg(shown, 8, 16);
            ++dashes;
        }
    }
    const int perimeter = 2 * (box.width() + box.height());
    if (dashes < perimeter / 2)
        return QStringLiteral("only %1 outline pixels shown").arg(dashes);
    return {};
}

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
        // scale down).
        const QImage before = desktopPicture.copy(placed(c, 0));
        const int factor = int(s / c.heads[0].scale);
        EXPECT_TRUE(waitUntil([&] { return repeated(grimOutput(0), factor) == before; }))
            << c.name << ": the overlay does not show the frozen screen as it was";
        // Layout pixels (here the window's own): the outline starts at the pressed pixel
        // and ends before the released one, in the picture's pixels.
        const QPoint from = primary.topLeft() + QPoint(101, 83);
        const QPoint to = primary.topLeft() + QPoint(301, 213);
        const QSize layoutSize(layout.right() + 1, layout.bottom() + 1);
        ASSERT_TRUE(input.move(from, layoutSize) && input.press()) << c.name;
        for (int step = 1; step <= 8; ++step)
            ASSERT_TRUE(input.move(from + (to - from) * step / 8, layoutSize)) << c.name;
        // While the drag goes on, the output shows the frozen screen and the outline's own
        // pixels from the pressed device pixel to the pointer's.
        const double s0 = c.heads[0].scale;
        const auto devicePoint = [&](const QPoint& at) {
            const QPoint local = at - primary.topLeft();
            return QPoint(int(std::floor(local.x() * s0)), int(std::floor(local.y() * s0)));
        };
        const QImage frozen0 = before.scaled(before.size() / factor);
        // The pointer (a cross about its hot spot, drawn by the compositor until it hides)
        // and the size label below and right of it.
        const int reach = int(std::ceil(32 * s0));
        const QRect label(devicePoint(to) - QPoint(reach, reach), QSize(240, 100) * s0);
        QString fault;
        EXPECT_TRUE(waitUntil([&] {
            fault = outlineFault(grimOutput(0), frozen0, devicePoint(from), devicePoint(to), label);
            return fault.isEmpty();
        })) << c.name
            << ": while dragging, " << fault.toStdString();
        ASSERT_TRUE(input.release()) << c.name;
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
