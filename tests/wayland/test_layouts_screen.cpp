// The real quorbel binary's Entire Screen on two outputs in every layout of the table:
// checked byte for byte against cjpeg of grim's reads put together (test_layouts.h).
#include "tests/wayland/test_layouts.h"

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

TEST_F(WaylandLayouts, EntireScreenIsEveryOutputAtItsPlace) {
    int seed = 0;
    for (const LayoutCase& c : kCases) {
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        const QImage expected = desktop(c);
        ASSERT_FALSE(expected.isNull()) << c.name;
        QuorbelCommand quorbel;
        ASSERT_TRUE(quorbel.run({"--capture", "screen", "--delay", "0"})) << c.name;
        EXPECT_EQ(quorbel.exitCode, 0) << c.name << ": " << quorbel.err.toStdString();
        const QByteArray jpeg = quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << c.name;
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), expected.size()) << c.name;
        EXPECT_TRUE(jpeg == encodeWithCjpeg(expected)) << c.name << ": not the layout's pixels";
    }
}

} // namespace
