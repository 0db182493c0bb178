#pragma once
// Grabs on a true-colour screen of whatever depth the server was started with: the root
// is tiled with raw pixel values spread over every channel's whole range (on a screen of
// up to 16 bits, every value there is), then the program's grabs and its saved JPEG are
// compared with xwd's reading of the same screen, decoded here.
#include "app/CaptureCommand.h"
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"
#include "tests/support/CaptureHelpers.h"
#include "tests/support/Peers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace {

using testing_support::samePixels;

// What a screen's pixels look like in memory.
struct Format {
    int depth = 0;
    int bitsPerPixel = 0;
    int pad = 0;
    bool msbFirst = false;
    uint32_t masks[3] = {}; // red, green, blue
};

// A channel's value widened to 8 bits: its bits written out again and again, the first
// 8 of them kept (so 5-bit 10011 becomes 10011100, and all ones stay all ones).
uint32_t widen(uint32_t pixel, uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const uint32_t value = (pixel & mask) >> shift;
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        for (int b = bits - 1; b >= 0 && have < 8; --b, ++have)
            out = out << 1 | ((value >> b) & 1);
    }
    return out;
}

QRgb toRgb(uint32_t pixel, const Format& f) {
    return qRgb(int(widen(pixel, f.masks[0])), int(widen(pixel, f.masks[1])),
                int(widen(pixel, f.masks[2])));
}

uint32_t readPixel(const uint8_t* p, int bytes, bool msbFirst) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * (msbFirst ? bytes - 1 - i : i));
    return v;
}

void writePixel(uint8_t* p, int bytes, bool msbFirst, uint32_t v) {
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * (msbFirst ? bytes - 1 - i : i)));
}

// The root as xwd dumps it (header and colours big-endian, pixels as the server sent
// them), decoded to RGB32 by the code above.
QImage rootThroughXwd(Format* seen = nullptr) {
    const auto r = testing_support::runCommand(
        QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!r.ok() || r.out.size() < 100)
        return {};
    const auto* d = reinterpret_cast<const uint8_t*>(r.out.constData());
    auto field = [d](int i) { return qFromBigEndian<uint32_t>(d + 4 * i); };
    Format f;
    f.depth = int(field(3));
    const int width = int(field(4));
    const int height = int(field(5));
    f.msbFirst = field(7) == 1;
    f.bitsPerPixel = int(field(11));
    const size_t bytesPerLine = field(12);
    f.masks[0] = field(14);
    f.masks[1] = field(15);
    f.masks[2] = field(16);
    const size_t start = field(0) + size_t(field(19)) * 12;
    if (size_t(r.out.size()) < start + bytesPerLine * size_t(height))
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const int bytes = f.bitsPerPixel / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           toRgb(readPixel(d + start + size_t(y) * bytesPerLine + size_t(x) * bytes,
                                           bytes, f.msbFirst),
                                 f));
    if (seen)
        *seen = f;
    return image;
}

class ScreenFormat : public ::testing::Test {
protected:
    // The tile of raw pixel values on the root, put there by a client of the test's own.
    static void SetUpTestSuite() {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        format.depth = screen->root_depth;
        format.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == screen->root_depth) {
                format.bitsPerPixel = it.data->bits_per_pixel;
                format.pad = it.data->scanline_pad;
            }
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen->root_visual) {
                    format.masks[0] = v.data->red_mask;
                    format.masks[1] = v.data->green_mask;
                    format.masks[2] = v.data->blue_mask;
                }
        const uint32_t all = format.masks[0] | format.masks[1] | format.masks[2];

        // 256 x 256: every 16-bit value once; wider pixels get values that wander over
        // every channel's range. The first row starts with all ones and with zero.
        constexpr int size = 256;
        const xcb_pixmap_t tile = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, tile, screen->root, size, size);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, tile, 0, nullptr);
        const int bytes = format.bitsPerPixel / 8;
        const size_t stride =
            size_t((size * format.bitsPerPixel + format.pad - 1) / format.pad * format.pad / 8);
        for (int half = 0; half < 2; ++half) { // two requests: each within the size limit
            std::vector<uint8_t> data(stride * size / 2);
            for (int y = 0; y < size / 2; ++y) {
                for (int x = 0; x < size; ++x) {
                    const int row = half * size / 2 + y;
                    uint32_t value = uint32_t(row * size + x);
                    if (format.depth > 16) {
                        value = value * 2654435761u;
                        value ^= value >> 15;
                        value *= 2246822519u;
                    }
                    if (row == 0 && x == 0)
                        value = all;
                    if (row == 0 && x == 1)
                        value = 0;
                    writePixel(data.data() + size_t(y) * stride + size_t(x) * bytes, bytes,
                               format.msbFirst, value & all);
                }
            }
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, tile, gc, size, size / 2, 0,
                          int16_t(half * size / 2), 0, screen->root_depth, uint32_t(data.size()),
                          data.data());
        }
        xcb_free_gc(connection, gc);
        xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &tile);
        xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
        xcb_free_pixmap(connection, tile);
        sync();
        expected = rootThroughXwd();
        ASSERT_FALSE(expected.isNull()) << "xwd read nothing";
    }

    static void TearDownTestSuite() {
        xcb_disconnect(connection);
        connection = nullptr;
    }

    // Returns once the server has done everything asked of it so far.
    static void sync() {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    static QImage grab(const QRect& area) {
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(qRgb(1, 2, 3));
        platform::screen().grab(picture, area);
        return picture;
    }

    // xwd's picture over `area`, black off the root.
    static QImage expectedOver(const QRect& area) {
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(qRgb(0, 0, 0));
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                if (expected.rect().contains(area.x() + x, area.y() + y))
                    picture.setPixel(x, y, expected.pixel(area.x() + x, area.y() + y));
        return picture;
    }

    static inline xcb_connection_t* connection = nullptr;
    static inline Format format;
    static inline QImage expected;
};

TEST_F(ScreenFormat, TheServerHasTheDepthThisTestAsksFor) {
    EXPECT_EQ(format.depth, kDepth);
    Format seen;
    ASSERT_FALSE(rootThroughXwd(&seen).isNull());
    EXPECT_EQ(seen.depth, kDepth);
}

TEST_F(ScreenFormat, GrabsHoldTheSamePixelsAsXwdReads) {
    const QRect root = platform::screen().desktopRect();
    ASSERT_EQ(root.size(), expected.size());
    const QRect areas[] = {
        root,
        QRect(3, 5, 333, 77), // odd width: rows padded differently in the server's image
        QRect(0, 0, 1, 1),
        QRect(-10, -7, 101, 53),                             // off the top-left
        QRect(root.width() - 20, root.height() - 9, 41, 30), // off the bottom-right
    };
    for (const QRect& area : areas)
        EXPECT_TRUE(samePixels(grab(area), expectedOver(area)))
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
}

TEST_F(ScreenFormat, FullScaleStaysFullScaleAndZeroStaysZero) {
    const QImage corner = grab(QRect(0, 0, 2, 1));
    EXPECT_EQ(corner.pixel(0, 0), 0xffffffffu);
    EXPECT_EQ(corner.pixel(1, 0), 0xff000000u);
}

TEST_F(ScreenFormat, TheSavedJpegIsLibjpegsEncodingOfThoseSamePixels) {
    QTemporaryDir dir;
    TDwenScreenCapture component;
    component.setMinimize(false);
    const CaptureOutcome outcome =
        RunCaptureCommand(component, {CaptureMode::EntireScreen, dir.path() + u'/', "capture", 0});
    ASSERT_FALSE(outcome.error);
    QFile file(outcome.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << outcome.path.toStdString();
    const QByteArray expectedJpeg = testing_support::encodeWithCjpeg(expected);
    ASSERT_FALSE(expectedJpeg.isEmpty());
    EXPECT_TRUE(file.readAll() == expectedJpeg);
}

} // namespace
