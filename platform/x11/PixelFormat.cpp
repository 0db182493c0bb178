// Pixel formats: the root visual's layout, and the server's pixels into the picture.
#include "platform/x11/PixelFormat.h"

#include "platform/core/Exceptions.h"
#include "platform/x11/X11Screen.h"
#include "platform/x11/XConnection.h"

#include <QSysInfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <vector>

namespace platform::x11 {

// Gathers facts without judging them. A depth with no matching pixmap format leaves zeros, and a
// root visual that is not found leaves `trueColour` false; pixelLayout() turns both into
// exceptions.
ServerFormat serverFormat(xcb_connection_t* c, const xcb_screen_t& screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    ServerFormat format;
    format.depth = screen.root_depth;
    // Depth and bits per pixel differ: a pixel of depth 24 commonly occupies 32 bits, and only
    // this list tells.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) {
            format.bitsPerPixel = it.data->bits_per_pixel;
            format.scanlinePad = it.data->scanline_pad;
        }
    }
    format.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const xcb_visualtype_t* visual = nullptr;
    // The `break` below leaves the inner loop only; `!visual` is what ends this one.
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem && !visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    format.trueColour = visual && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                   visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
    if (visual) {
        format.redMask = visual->red_mask;
        format.greenMask = visual->green_mask;
        format.blueMask = visual->blue_mask;
    }
    return format;
}

PixelLayout pixelLayout(const ServerFormat& format) {
    PixelLayout layout;
    layout.depth = format.depth;
    layout.bitsPerPixel = format.bitsPerPixel;
    layout.scanlinePad = format.scanlinePad;
    const int bpp = layout.bitsPerPixel;
    // The later steps rely on this: stride() divides by the pad and by 8, and copyPixels() picks
    // its converter from the whole bytes per pixel.
    const bool readable = (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
                          layout.scanlinePad >= 8 && layout.scanlinePad % 8 == 0;
    // Comes before the test of `readable`, so a palette display is reported as such whatever its
    // pixel size. A root visual that was not found ends here too.
    if (!format.trueColour)
        throw Exception(paletteMessage(format.depth));
    if (!readable)
        throw Exception(QStringLiteral("Unsupported screen format: depth %1, %2 bits per pixel")
                            .arg(format.depth)
                            .arg(bpp));
    layout.lsbFirst = format.lsbFirst;
    layout.red = Channel::fromMask(format.redMask);
    layout.green = Channel::fromMask(format.greenMask);
    layout.blue = Channel::fromMask(format.blueMask);
    const bool hostLsbFirst = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // Each condition lets copyRgb32Pixels() skip a step: 32-bit pixels with a 32-bit pad mean rows
    // without padding, the masks match Format_RGB32, and equal byte orders let a pixel be read as
    // a plain uint32_t.
    layout.plainRgb32 = format.depth == 24 && bpp == 32 && layout.scanlinePad == 32 &&
                        format.redMask == 0xff0000 && format.greenMask == 0x00ff00 &&
                        format.blueMask == 0x0000ff && layout.lsbFirst == hostLsbFirst;
    return layout;
}

PixelLayout pixelLayout(xcb_connection_t* c, const xcb_screen_t& screen) {
    return pixelLayout(serverFormat(c, screen));
}

QString paletteMessage(int depth) {
    return QStringLiteral("Unsupported screen format: depth %1 with a palette (only true-colour "
                          "displays are supported)")
        .arg(depth);
}

namespace {

// One row of pixels with the unused top byte set to 0xff, which QImage::Format_RGB32
// wants (the server leaves it undefined, usually 0).
void copyRowOpaque(const uint32_t* __restrict source, uint32_t* __restrict destination, int width) {
    // Colour bits pass through unchanged: 0x00123456 becomes 0xff123456.
    for (int x = 0; x < width; ++x)
        destination[x] = source[x] | 0xff000000u;
}

#if defined(__SSE2__)
// The same with stores that bypass the cache: a screen-sized picture does not fit in it,
// and streaming spares reading every destination line before it is overwritten.
void streamRowOpaque(const uint32_t* __restrict source, uint32_t* __restrict destination,
                     int width) {
    int x = 0;
    // The streaming store faults on an address that is not a multiple of 16, so single pixels go
    // first until the destination is aligned. The source may still be unaligned, hence the loadu
    // below.
    for (; x < width && (reinterpret_cast<uintptr_t>(destination + x) & 15) != 0; ++x)
        destination[x] = source[x] | 0xff000000u;
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + x), _mm_or_si128(pixels, opaque));
    }
    // The 0 to 3 pixels left over. With a destination 8 bytes past a boundary and a width of 11, 2
    // pixels go first, 8 are streamed and 1 remains.
    for (; x < width; ++x)
        destination[x] = source[x] | 0xff000000u;
}
constexpr bool kCanStream = true;
#else
// Keeps the call in copyRgb32Pixels() compiling without SSE2; `kCanStream` is false then, so that
// branch is not taken.
void streamRowOpaque(const uint32_t* source, uint32_t* destination, int width) {
    copyRowOpaque(source, destination, width);
}
constexpr bool kCanStream = false;
#endif

// The single copy from the server's 24-bit pixels into the picture, row by row (the
// picture's rows may be longer than the area's when the area leaves the root).
void copyRgb32Pixels(const uint8_t* source, QSize size, QImage& into, QPoint at) {
    const qsizetype destinationStride = into.bytesPerLine();
    // bits() detaches a picture that shares its data, so it is called once, before any row pointer
    // is derived. With rows of 400 bytes, `at` (3, 2) starts at byte 812.
    uint8_t* destination = into.bits() + at.y() * destinationStride + at.x() * 4;
    // No padding to add, since `plainRgb32` implies a 32-bit pad. Against the threshold below,
    // 1024x1024 pixels are exactly 4 MiB and are streamed.
    const qsizetype sourceStride = qsizetype(size.width()) * 4;
    // Small pictures are better left in the cache for whoever uses them next.
    const bool stream = kCanStream && sourceStride * size.height() >= (qsizetype(4) << 20);
    for (int row = 0; row < size.height(); ++row) {
        const auto* s = reinterpret_cast<const uint32_t*>(source + row * sourceStride);
        auto* d = reinterpret_cast<uint32_t*>(destination + row * destinationStride);
        if (stream)
            streamRowOpaque(s, d, size.width());
        else
            copyRowOpaque(s, d, size.width());
    }
#if defined(__SSE2__)
    if (stream)
        _mm_sfence(); // streamed stores are weakly ordered: finish them before anyone reads
#endif
}

// One server pixel as an opaque RGB32 pixel.
uint32_t toRgb32(uint32_t pixel, const PixelLayout& layout) {
    // to8() yields at most 0xff, so the shifted channels cannot overlap. With 5-6-5 masks, 0xf800
    // gives 0xffff0000.
    return 0xff000000u | layout.red.to8(pixel) << 16 | layout.green.to8(pixel) << 8 |
           layout.blue.to8(pixel);
}

// One pixel of `Bytes` bytes in the image byte order.
template <int Bytes, bool LsbFirst> uint32_t readPixel(const uint8_t* p) {
    uint32_t value = 0;
    // Goes from the most significant byte down. Bytes 34 12 (hex) read as 0x1234 when the least
    // significant comes first, as 0x3412 otherwise.
    for (int i = 0; i < Bytes; ++i)
        value = value << 8 | p[LsbFirst ? Bytes - 1 - i : i];
    return value;
}

// Pixel size and byte order are template parameters, so the inner loop does not test them for each
// pixel; copyPixels() chooses the instance.
template <int Bytes, bool LsbFirst>
void convertRows(const uint8_t* source, const PixelLayout& layout, QSize size, QImage& into,
                 QPoint at) {
    const size_t sourceStride = layout.stride(size.width());
    // Pixels of up to 16 bits: each possible value is converted once, up front.
    std::vector<uint32_t> table;
    if constexpr (Bytes <= 2) {
        // 256 or 65536 entries, one for each value readPixel() can return at this size, so the
        // lookup below needs no bounds check.
        table.resize(size_t(1) << (Bytes * 8));
        for (uint32_t value = 0; value < table.size(); ++value)
            table[value] = toRgb32(value, layout);
    }
    for (int row = 0; row < size.height(); ++row) {
        // Computed afresh for each row: after the last pixel `s` stands at the row's padding, not
        // at the next row.
        const uint8_t* s = source + size_t(row) * sourceStride;
        // `at.x()` is added after the cast and so counts pixels, not bytes; `into` must have
        // 32-bit pixels.
        auto* d = reinterpret_cast<uint32_t*>(into.scanLine(at.y() + row)) + at.x();
        for (int x = 0; x < size.width(); ++x, s += Bytes) {
            const uint32_t pixel = readPixel<Bytes, LsbFirst>(s);
            if constexpr (Bytes <= 2)
                d[x] = table[pixel];
            else
                d[x] = toRgb32(pixel, layout);
        }
    }
}

} // namespace

// Nothing is clipped here: `source` must hold stride times height bytes, and `into` must have room
// for `size` at `at`.
void copyPixels(const uint8_t* source, const PixelLayout& layout, QSize size, QImage& into,
                QPoint at) {
    if (layout.plainRgb32)
        return copyRgb32Pixels(source, size, into, at);
    const auto convert = layout.lsbFirst
                             ? std::array{&convertRows<1, true>, &convertRows<2, true>,
                                          &convertRows<3, true>, &convertRows<4, true>}
                             : std::array{&convertRows<1, false>, &convertRows<2, false>,
                                          &convertRows<3, false>, &convertRows<4, false>};
    // 8, 16, 24 and 32 bits give indices 0 to 3. There is no check here, so the layout must be one
    // that pixelLayout() accepted.
    convert[size_t(layout.bitsPerPixel / 8 - 1)](source, layout, size, into, at);
}

// Works on whole pixels in host byte order; up to 3 bytes past the last multiple of 4 stay
// untouched.
void makeOpaque(uint8_t* pixels, size_t bytes) {
    auto* p = reinterpret_cast<uint32_t*>(pixels);
    size_t n = bytes / 4;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    // The aligned load and store below need a 16-byte boundary. They are ordinary stores, so no
    // fence follows as in copyRgb32Pixels().
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; ++i)
        p[i] |= 0xff000000u;
    for (; i + 4 <= n; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(at, _mm_or_si128(_mm_load_si128(at), opaque));
    }
#endif
    for (; i < n; ++i)
        p[i] |= 0xff000000u;
}

bool displayHasPalette() {
    // Must come before x11::screen(), which is asked only once there is a connection; without one
    // the answer is no.
    if (!connectionOrNull())
        return false;
    const xcb_screen_t& screen = x11::screen();
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual)
                return v.data->_class == XCB_VISUAL_CLASS_PSEUDO_COLOR ||
                       v.data->_class == XCB_VISUAL_CLASS_GRAY_SCALE;
        }
    }
    return false;
}

QString paletteDisplayMessage() {
    // Without a connection the message names depth 0.
    return paletteMessage(connectionOrNull() ? x11::screen().root_depth : 0);
}

} // namespace platform::x11
