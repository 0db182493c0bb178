// The Wayland screen copy's frames into the picture: every 32-bit format the back end
// accepts, rows top-down or bottom-up (y-invert), rows longer than the pixels, with
// garbage in the unused byte and in the row padding. The test desktop's software
// renderer only ever sends top-down XRGB8888, so these synthetic frames are the only
// place the other layouts are seen.
#include "platform/core/Exceptions.h"
#include "platform/wayland/PixelConversion.h"

#include <wayland-client-protocol.h>

#include <gtest/gtest.h>

#include <vector>

using platform::wayland::copyFrame;
using platform::wayland::FrameFormat;
using platform::wayland::requireReadable;

namespace {

// How each format lays a pixel out in memory, byte by byte (wl_shm formats are
// little-endian words: XRGB8888 is B, G, R, X in memory).
struct Layout {
    const char* name;
    uint32_t format;
    char bytes[4]; // 'R', 'G', 'B', or 'X' for the unused (or alpha) byte
};
const Layout kLayouts[] = {
    {"XRGB8888", WL_SHM_FORMAT_XRGB8888, {'B', 'G', 'R', 'X'}},
    {"ARGB8888", WL_SHM_FORMAT_ARGB8888, {'B', 'G', 'R', 'X'}},
    {"XBGR8888", WL_SHM_FORMAT_XBGR8888, {'R', 'G', 'B', 'X'}},
    {"ABGR8888", WL_SHM_FORMAT_ABGR8888, {'R', 'G', 'B', 'X'}},
};

// A picture whose every pixel differs in each channel from its neighbours.
QRgb pixelAt(int x, int y) {
    return qRgb(17 + 40 * x + y, 200 - 30 * y + x, (7 * x + 91 * y) & 0xff);
}

// The frame a compositor would send for the picture of pixelAt over width x height.
std::vector<uint8_t> makeFrame(const Layout& layout, const FrameFormat& frame) {
    std::vector<uint8_t> memory(size_t(frame.stride) * size_t(frame.height), 0xa5); // padding
    for (int y = 0; y < frame.height; ++y) {
        const int row = frame.yInvert ? frame.height - 1 - y : y;
        for (int x = 0; x < frame.width; ++x) {
            const QRgb p = pixelAt(x, y);
            uint8_t* at = memory.data() + size_t(row) * size_t(frame.stride) + size_t(x) * 4;
            for (int i = 0; i < 4; ++i) {
                switch (layout.bytes[i]) {
                case 'R':
                    at[i] = uint8_t(qRed(p));
                    break;
                case 'G':
                    at[i] = uint8_t(qGreen(p));
                    break;
                case 'B':
                    at[i] = uint8_t(qBlue(p));
                    break;
                default:
                    at[i] = uint8_t(0x10 + x + y);
                    break; // never opaque
                }
            }
        }
    }
    return memory;
}

// The picture's word at (x, y), the top byte included: RGB32 is B, G, R, X in memory.
uint32_t wordAt(const QImage& picture, int x, int y) {
    return reinterpret_cast<const uint32_t*>(picture.constScanLine(y))[x];
}

constexpr uint32_t kUntouched = 0xff345678u; // (RGB32 keeps fills opaque)

TEST(WaylandPixelConversion, EachFormatAndRowOrderGivesTheExactOpaquePixels) {
    const int width = 5, height = 4;
    for (const Layout& layout : kLayouts) {
        for (const bool yInvert : {false, true}) {
            for (const int padding : {0, 12}) {
                const FrameFormat frame{layout.format, width, height, width * 4 + padding, yInvert};
                const std::string what = std::string(layout.name) +
                                         (yInvert ? " y-inverted" : " top-down") +
                                         ", row padding " + std::to_string(padding);
                ASSERT_NO_THROW(requireReadable(frame)) << what;
                const std::vector<uint8_t> memory = makeFrame(layout, frame);

                // The frame's output sits at (100, 50) of the desktop.
                const QRect area(100, 50, width, height);
                QImage picture(area.size(), QImage::Format_RGB32);
                picture.fill(kUntouched);
                copyFrame(memory.data(), frame, area.topLeft(), picture, area);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(wordAt(picture, x, y), 0xff000000u | pixelAt(x, y))
                            << what << ": pixel " << x << "," << y;
            }
        }
    }
}

TEST(WaylandPixelConversion, PartOfAFrameLandsWhereTheAreaShowsIt) {
    // An area that overlaps the frame's lower right part and reaches beyond it: the copied
    // pixels are those of the desktop there, whatever the row order; the rest stays.
    const int width = 6, height = 5;
    const QPoint at(200, 100);
    const QRect area(203, 102, 6, 5); // frame columns 3..5, rows 2..4
    for (const Layout& layout : kLayouts) {
        for (const bool yInvert : {false, true}) {
            const FrameFormat frame{layout.format, width, height, width * 4 + 8, yInvert};
            const std::string what =
                std::string(layout.name) + (yInvert ? " y-inverted" : " top-down");
            const std::vector<uint8_t> memory = makeFrame(layout, frame);
            QImage picture(area.size(), QImage::Format_RGB32);
            picture.fill(kUntouched);
            copyFrame(memory.data(), frame, at, picture, area);
            for (int y = 0; y < area.height(); ++y) {
                for (int x = 0; x < area.width(); ++x) {
                    const QPoint desktop = area.topLeft() + QPoint(x, y);
                    const QPoint inFrame = desktop - at;
                    const bool shown = inFrame.x() < width && inFrame.y() < height;
                    const uint32_t expected =
                        shown ? 0xff000000u | pixelAt(inFrame.x(), inFrame.y()) : kUntouched;
                    ASSERT_EQ(wordAt(picture, x, y), expected)
                        << what << ": pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(WaylandPixelConversion, OtherLayoutsAreRefusedWithTheFormatNamed) {
    const struct {
        const char* what;
        FrameFormat frame;
        const char* message;
    } cases[] = {
        {"16-bit RGB565",
         {WL_SHM_FORMAT_RGB565, 4, 4, 16, false},
         "Unsupported screen format (0x36314752): only 8-bit RGB in 32-bit pixels is supported"},
        {"10-bit XRGB2101010",
         {WL_SHM_FORMAT_XRGB2101010, 4, 4, 16, false},
         "Unsupported screen format (0x30335258): only 8-bit RGB in 32-bit pixels is supported"},
        {"rows shorter than the pixels",
         {WL_SHM_FORMAT_XRGB8888, 4, 4, 15, false},
         "Unsupported screen format (0x00000001): only 8-bit RGB in 32-bit pixels is supported"},
        {"no width",
         {WL_SHM_FORMAT_ARGB8888, 0, 4, 16, false},
         "Unsupported screen format (0x00000000): only 8-bit RGB in 32-bit pixels is supported"},
        {"no height",
         {WL_SHM_FORMAT_XBGR8888, 4, 0, 16, false},
         "Unsupported screen format (0x34324258): only 8-bit RGB in 32-bit pixels is supported"},
    };
    for (const auto& c : cases) {
        try {
            requireReadable(c.frame);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.message().toStdString(), c.message) << c.what;
        }
    }
}

} // namespace
