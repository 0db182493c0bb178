// The real quorbel binary's Selection on two outputs in every layout of the table where
// they share a scale: a drag from the primary output across onto the other gives exactly
// the rectangle the outline showed, checked byte for byte against cjpeg of grim's reads
// (test_layouts.h).
#include "tests/wayland/test_layouts.h"

#include <QProcess>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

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

    // A drag from `from` on output `i` to `to` on output `j` (layout pixels) under
    // `quorbel --capture selection`: true once the file is the picture's rectangle
    // between the two points.
    void dragAndCheck(const LayoutCase& c, const std::string& what, int i, const QPoint& from,
                      int j, const QPoint& to) {
        const QImage desktopPicture = desktop(c);
        ASSERT_FALSE(desktopPicture.isNull()) << what;
        const QRect layout = c.heads[0].layoutRect() | c.heads[1].layoutRect();
        QuorbelCommand quorbel;
        QProcess p;
        p.setProcessEnvironment(quorbel.environment);
        p.setWorkingDirectory(quorbel.home);
        p.start(qEnvironmentVariable("QUORBEL_BIN"), {"--capture", "selection", "--delay", "0"});
        ASSERT_TRUE(p.waitForStarted()) << what;
        // An overlay window over each output.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QList<QRect> windows = swayWindowsOf(p.processId());
                return windows.contains(c.heads[0].layoutRect()) &&
                       windows.contains(c.heads[1].layoutRect());
            },
            20000))
            << what << ": no overlay over each output";
        ASSERT_TRUE(m_input.drag(from, to, QSize(layout.right() + 1, layout.bottom() + 1))) << what;
        ASSERT_TRUE(p.waitForFinished(30000)) << what;
        EXPECT_EQ(p.exitCode(), 0) << what << ": " << p.readAllStandardError().toStdString();

        // The outline starts at the pressed pixel and ends before the released one.
        const QRect selected(picturePoint(c, i, from), picturePoint(c, j, to) - QPoint(1, 1));
        const QByteArray jpeg = quorbel.file("capture1.jpg");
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

} // namespace
