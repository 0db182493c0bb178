// The X11 back end's pixel conversion on synthetic server images: every true-colour
// layout it reads, in both image byte orders. Xvfb on this machine only ever sends
// least-significant-byte-first images, so an MSB-first server (a big-endian machine, or
// an X terminal) is seen nowhere else. Rows carry garbage in their padding and in the
// unused bits of each pixel; the picture around the written area must stay as it was.
#include "platform/core/Exceptions.h"
#include "platform/x11/PixelFormat.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using platform::x11::copyPixels;
using platform::x11::PixelLayout;
using platform::x11::pixelLayout;
using platform::x11::ServerFormat;

namespace {

// One server pixel and the colour it stands for, worked out by hand: a channel of n < 8
// bits repeats its top bits below itself (5-bit 10000 is 0x84), a wider one keeps its top
// eight bits (10-bit 0x200 is 0x80).
struct Pixel {
    uint32_t value;
    QRgb colour;
};

struct FormatCase {
    const char* name;
    int depth;
    int bitsPerPixel;
    uint32_t red, green, blue;
    std::vector<Pixel> pixels;
};

const FormatCase kFormats[] = {
    {"depth 24, 32 bits per pixel",
     24,
     32,
     0xff0000,
     0x00ff00,
     0x0000ff,
     {{0x00ff0000, 0xffff0000},
      {0x0000ff00, 0xff00ff00},
      {0x000000ff, 0xff0000ff},
      {0xab123456, 0xff123456}, // the unused top byte is garbage
      {0x00000000, 0xff000000}}},
    {"depth 24, 32 bits per pixel, blue in the high byte",
     24,
     32,
     0x0000ff,
     0x00ff00,
     0xff0000,
     {{0x000000ff, 0xffff0000}, {0x00563412, 0xff123456}, {0xcdff0000, 0xff0000ff}}},
    {"depth 24, 24 bits per pixel",
     24,
     24,
     0xff0000,
     0x00ff00,
     0x0000ff,
     {{0xff0000, 0xffff0000},
      {0x00ff00, 0xff00ff00},
      {0x0000ff, 0xff0000ff},
      {0x123456, 0xff123456},
      {0xffffff, 0xffffffff}}},
    {"depth 16 (5-6-5), 16 bits per pixel",
     16,
     16,
     0xf800,
     0x07e0,
     0x001f,
     {{0xf800, 0xffff0000},
      {0x07e0, 0xff00ff00},
      {0x001f, 0xff0000ff},
      {0x8410, 0xff848284},
      {0x1234, 0xff1045a5},
      {0xffff, 0xffffffff}}},
    {"depth 15 (5-5-5), 16 bits per pixel",
     15,
     16,
     0x7c00,
     0x03e0,
     0x001f,
     {{0x7c00, 0xffff0000},
      {0x03e0, 0xff00ff00},
      {0x801f, 0xff0000ff}, // the unused top bit is garbage
      {0x4210, 0xff848484},
      {0x7fff, 0xffffffff}}},
    {"depth 30 (10-10-10), 32 bits per pixel",
     30,
     32,
     0x3ff00000,
     0x000ffc00,
     0x000003ff,
     {{0x3ff00000, 0xffff0000},
      {0x000ffc00, 0xff00ff00},
      {0xc00003ff, 0xff0000ff}, // the unused top bits are garbage
      {0x20040080, 0xff804020},
      {0x3fffffff, 0xffffffff}}},
};

constexpr int kPad = 32;          // bits: each row starts on a 32-bit boundary
constexpr uint8_t kFiller = 0xee; // in every row's padding
constexpr QRgb kAround = 0xff5a5a5a;

// The server's bytes of `rows` (each as many pixels wide), in its byte order, each row
// padded to kPad bits with filler.
std::vector<uint8_t> serverImage(const std::vector<std::vector<uint32_t>>& rows, int bitsPerPixel,
                                 bool lsbFirst) {
    const int bytes = bitsPerPixel / 8;
    const size_t width = rows.front().size();
    const size_t stride = (width * size_t(bitsPerPixel) + kPad - 1) / kPad * kPad / 8;
    std::vector<uint8_t> image(stride * rows.size(), kFiller);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = image.data() + y * stride + x * size_t(bytes);
            for (int i = 0; i < bytes; ++i) {
                const int shift = 8 * (lsbFirst ? i : bytes - 1 - i);
                p[i] = uint8_t(rows[y][x] >> shift);
            }
        }
    }
    return image;
}

ServerFormat formatOf(const FormatCase& c, bool lsbFirst) {
    ServerFormat f;
    f.depth = c.depth;
    f.bitsPerPixel = c.bitsPerPixel;
    f.scanlinePad = kPad;
    f.lsbFirst = lsbFirst;
    f.trueColour = true;
    f.redMask = c.red;
    f.greenMask = c.green;
    f.blueMask = c.blue;
    return f;
}

} // namespace

// Two rows, the second the first reversed, written one pixel in from the picture's corner.
TEST(X11PixelFormat, EveryTrueColourLayoutInEitherByteOrderGivesExactOpaqueRgb32) {
    for (const FormatCase& c : kFormats) {
        for (const bool lsbFirst : {true, false}) {
            const std::string what =
                std::string(c.name) + (lsbFirst ? ", LSB first" : ", MSB first");
            std::vector<uint32_t> first, second;
            std::vector<QRgb> expected;
            for (const Pixel& p : c.pixels) {
                first.push_back(p.value);
                expected.push_back(p.colour);
            }
            second.assign(first.rbegin(), first.rend());
            const int width = int(first.size());
            const std::vector<uint8_t> image =
                serverImage({first, second}, c.bitsPerPixel, lsbFirst);

            const PixelLayout layout = pixelLayout(formatOf(c, lsbFirst));
            QImage into(width + 2, 4, QImage::Format_RGB32);
            into.fill(kAround);
            copyPixels(image.data(), layout, QSize(width, 2), into, QPoint(1, 1));

            for (int y = 0; y < into.height(); ++y) {
                for (int x = 0; x < into.width(); ++x) {
                    const bool inside = x >= 1 && x <= width && y >= 1 && y <= 2;
                    QRgb want = kAround;
                    if (inside)
                        want = expected[size_t(y == 1 ? x - 1 : width - x)];
                    EXPECT_EQ(into.pixel(x, y), want)
                        << what << ", pixel " << x << "," << y << " of the picture";
                }
            }
        }
    }
}

// A picture past the size where the 24-bit copy bypasses the cache: still every pixel,
// opaque, in either byte order.
TEST(X11PixelFormat, AScreenSizedTwentyFourBitPictureComesOverWhole) {
    const FormatCase& rgb = kFormats[0];
    const int width = 1024, height = 1100;
    const std::vector<uint32_t> row(size_t(width), 0);
    std::vector<std::vector<uint32_t>> rows(size_t(height), row);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[size_t(y)][size_t(x)] = uint32_t(x * 2654435761u + y * 40503u) & 0x00ffffffu;
    for (const bool lsbFirst : {true, false}) {
        const std::vector<uint8_t> image = serverImage(rows, 32, lsbFirst);
        QImage into(width, height, QImage::Format_RGB32);
        copyPixels(image.data(), pixelLayout(formatOf(rgb, lsbFirst)), into.size(), into,
                   QPoint(0, 0));
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(into.constScanLine(y));
            for (int x = 0; x < width; ++x)
                wrong += line[x] != (0xff000000u | rows[size_t(y)][size_t(x)]);
        }
        EXPECT_EQ(wrong, 0) << (lsbFirst ? "LSB first" : "MSB first");
    }
}

TEST(X11PixelFormat, LayoutsItCannotReadAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        ServerFormat format;
        QString message;
    };
    ServerFormat palette;
    palette.depth = 8;
    palette.bitsPerPixel = 8;
    palette.scanlinePad = 32;
    palette.trueColour = false;
    ServerFormat fourBits = palette;
    fourBits.depth = 4;
    fourBits.bitsPerPixel = 4;
    fourBits.trueColour = true;
    fourBits.redMask = 0x8;
    fourBits.greenMask = 0x6;
    fourBits.blueMask = 0x1;
    const Case cases[] = {
        {"a colormap display", palette,
         "Unsupported screen format: depth 8 with a palette (only true-colour displays are "
         "supported)"},
        {"4 bits per pixel", fourBits, "Unsupported screen format: depth 4, 4 bits per pixel"},
    };
    for (const Case& c : cases) {
        try {
            pixelLayout(c.format);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
}
