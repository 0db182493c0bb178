// The real quorbel binary's Active Window on each of two outputs in every layout of the
// table: another program's window, checked byte for byte against cjpeg of grim's reads
// (test_layouts.h) over the rectangle where sway renders it.
#include "tests/wayland/test_layouts.h"

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

TEST_F(WaylandLayouts, ActiveWindowIsExactOnEachOutput) {
    int seed = 20;
    for (const LayoutCase& c : kCases) {
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        for (int i = 0; i < 2; ++i) {
            const std::string what = std::string(c.name) + ", on " + outputName(i).toStdString();
            // A window of another program with known pixels at the output's integer scale
            // (the compositor scales it to a fractional one).
            const int bufferScale = int(std::ceil(c.heads[i].scale));
            swaymsg({"focus", "output", outputName(i)}); // where the window comes up
            KnownWindow window(Pattern(QSize(240, 160) * bufferScale), bufferScale);
            ASSERT_TRUE(window.focusedAt(c.heads[i].position + QPoint(37, 29))) << what;
            const QRect shown = windowOnDesktop(c, i, window.rect());
            const QImage expected = desktop(c).copy(shown);

            QuorbelCommand quorbel;
            ASSERT_TRUE(quorbel.run({"--capture", "window", "--delay", "0"})) << what;
            EXPECT_EQ(quorbel.exitCode, 0) << what << ": " << quorbel.err.toStdString();
            const QByteArray jpeg = quorbel.file("capture1.jpg");
            ASSERT_FALSE(jpeg.isEmpty()) << what;
            EXPECT_EQ(decodeWithDjpeg(jpeg).size(), shown.size()) << what;
            EXPECT_TRUE(jpeg == encodeWithCjpeg(expected)) << what << ": not the window's pixels";
        }
    }
}

} // namespace
