// The Wayland screen copy's frames into the picture: every 32-bit format the back end
// accepts, rows top-down or bottom-up (y-invert), rows longer than the pixels, with
// garbage in the unused byte and in the row padding; every output transform, and a frame
// scaled up onto a desktop of a larger scale. The test desktop's software renderer only
// ever sends top-down XRGB8888, so these synthetic frames are the only place the other
// layouts are seen (with a transform too).
#include "platform/core/Exceptions.h"
#include "platform/wayland/PixelConversion.h"

#include <wayland-client-protocol.h>

#include <QTransform>
#include <gtest/gtest.h>

#include <vector>

using platform::wayland::copyFrame;
using platform::wayland::FrameFormat;
using platform::wayland::Placement;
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
                copyFrame(memory.data(), frame, Placement{WL_OUTPUT_TRANSFORM_NORMAL, area},
                          picture, area);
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
            copyFrame(memory.data(), frame,
                      Placement{WL_OUTPUT_TRANSFORM_NORMAL, QRect(at, QSize(width, height))},
                      picture, area);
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

// The frame of pixelAt as a picture, in the output's own orientation.
QImage framePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, pixelAt(x, y));
    return picture;
}

// What a user sees of an output with each transform (as sway shows it and grim reads it):
// the frame turned clockwise by the angle, then mirrored left to right for the flipped
// ones.
const struct Turn {
    const char* name;
    int32_t transform;
    int angle; // clockwise, on the screen
    bool flipped;
} kTurns[] = {
    {"normal", WL_OUTPUT_TRANSFORM_NORMAL, 0, false},
    {"90", WL_OUTPUT_TRANSFORM_90, 90, false},
    {"180", WL_OUTPUT_TRANSFORM_180, 180, false},
    {"270", WL_OUTPUT_TRANSFORM_270, 270, false},
    {"flipped", WL_OUTPUT_TRANSFORM_FLIPPED, 0, true},
    {"flipped-90", WL_OUTPUT_TRANSFORM_FLIPPED_90, 90, true},
    {"flipped-180", WL_OUTPUT_TRANSFORM_FLIPPED_180, 180, true},
    {"flipped-270", WL_OUTPUT_TRANSFORM_FLIPPED_270, 270, true},
};

QImage seenOnTheOutput(const Turn& turn, const QImage& frame) {
    // QTransform turns clockwise on the screen for positive angles.
    const QImage turned = frame.transformed(QTransform().rotate(turn.angle));
    return (turn.flipped ? turned.mirrored(true, false) : turned)
        .convertToFormat(QImage::Format_RGB32);
}

TEST(WaylandPixelConversion, EachTransformShowsTheFrameAsTheUserSeesIt) {
    const int width = 5, height = 3; // not square: a quarter turn swaps the sides
    for (const Turn& turn : kTurns) {
        const QImage seen = seenOnTheOutput(turn, framePicture(width, height));
        for (const Layout& layout : {kLayouts[0], kLayouts[2]}) {
            for (const bool yInvert : {false, true}) {
                const std::string what = std::string(turn.name) + ", " + layout.name +
                                         (yInvert ? " y-inverted" : " top-down");
                const FrameFormat frame{layout.format, width, height, width * 4 + 4, yInvert};
                const std::vector<uint8_t> memory = makeFrame(layout, frame);
                ASSERT_EQ(platform::wayland::turnedSize(turn.transform, QSize(width, height)),
                          seen.size())
                    << what;
                // The output sits at (40, 30) of the desktop; the area reaches beyond it.
                const QRect placed(QPoint(40, 30), seen.size());
                const QRect area = placed.adjusted(-1, -2, 2, 1);
                QImage picture(area.size(), QImage::Format_RGB32);
                picture.fill(kUntouched);
                copyFrame(memory.data(), frame, Placement{turn.transform, placed}, picture, area);
                for (int y = 0; y < area.height(); ++y) {
                    for (int x = 0; x < area.width(); ++x) {
                        const QPoint on = area.topLeft() + QPoint(x, y) - placed.topLeft();
                        const uint32_t expected =
                            seen.rect().contains(on) ? seen.pixel(on) : kUntouched;
                        ASSERT_EQ(wordAt(picture, x, y), expected)
                            << what << ": pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(WaylandPixelConversion, AFrameOnALargerScaleFillsItsPlacePixelByPixel) {
    // An output at scale 1 on a desktop pictured at scale 2: each of its pixels becomes a
    // 2 x 2 block, turned as the user sees it; an area over part of it gets that part.
    const int width = 4, height = 3;
    for (const Turn& turn : {kTurns[0], kTurns[1], kTurns[6]}) {
        const QImage seen = seenOnTheOutput(turn, framePicture(width, height));
        const FrameFormat frame{WL_SHM_FORMAT_XRGB8888, width, height, width * 4, false};
        const std::vector<uint8_t> memory = makeFrame(kLayouts[0], frame);
        const QRect placed(QPoint(10, 20), seen.size() * 2);
        for (const QRect& area : {placed, QRect(placed.topLeft() + QPoint(1, 2), QSize(4, 3))}) {
            QImage picture(area.size(), QImage::Format_RGB32);
            picture.fill(kUntouched);
            copyFrame(memory.data(), frame, Placement{turn.transform, placed}, picture, area);
            for (int y = 0; y < area.height(); ++y) {
                for (int x = 0; x < area.width(); ++x) {
                    const QPoint on = area.topLeft() + QPoint(x, y) - placed.topLeft();
                    ASSERT_EQ(wordAt(picture, x, y), seen.pixel(on.x() / 2, on.y() / 2))
                        << turn.name << ", area at " << area.x() << "," << area.y() << ": pixel "
                        << x << "," << y;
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
