#pragma once
// Internal to platform/x11: how the server lays out the root window's pixels, and their
// conversion into a Format_RGB32 picture. Every true-colour visual is read (any depth and
// masks, either byte order, 8 to 32 bits per pixel); the common 24-bit layout is copied
// as it is, with only its unused top byte set.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/PixelFormat.h is internal to the X11 back end"
#endif
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::x11 {

// One colour channel of a true-colour pixel: where its bits lie.
struct Channel {
    int shift = 0; // the mask's lowest bit
    int bits = 0;  // how many bits the mask has

    static Channel fromMask(uint32_t mask) {
        Channel c;
        if (mask == 0)
            return c;
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
        return c;
    }

    // The channel at 8 bits: a narrower one repeats its top bits below itself, so that
    // full scale stays full scale (5 bits 11111 give 0xff); a wider one keeps its top 8.
    uint32_t to8(uint32_t pixel) const {
        if (bits >= 8)
            return (pixel >> (shift + bits - 8)) & 0xffu;
        if (bits == 0)
            return 0;
        const uint32_t value = (pixel >> shift) & ((1u << bits) - 1);
        uint32_t wide = 0;
        for (int at = 8 - bits; at > -bits; at -= bits)
            wide |= at >= 0 ? value << at : value >> -at;
        return wide & 0xffu;
    }
};

// How the server lays out the root window's pixels in a Z-pixmap image.
struct PixelLayout {
    int depth = 0;
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool lsbFirst = true; // the image byte order
    Channel red, green, blue;
    bool plainRgb32 = false; // exactly QImage::Format_RGB32 but for the top byte

    // Bytes from one row of an image `width` pixels wide to the next.
    size_t stride(int width) const {
        const size_t bits = size_t(width) * size_t(bitsPerPixel);
        const size_t pad = size_t(scanlinePad);
        return (bits + pad - 1) / pad * pad / 8;
    }
};

// What the server says of the root visual and of its images, as plain data.
struct ServerFormat {
    int depth = 0;
    int bitsPerPixel = 0;    // of a Z-pixmap image at that depth
    int scanlinePad = 0;     // in bits
    bool lsbFirst = true;    // the image byte order
    bool trueColour = false; // TrueColor or DirectColor, no colormap
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

ServerFormat serverFormat(xcb_connection_t* c, const xcb_screen_t& screen);

// The layout of such images. Every true-colour visual (TrueColor or DirectColor, any
// depth and masks, either byte order, 8 to 32 bits per pixel) is read; a visual that
// works through a colormap is refused with a clear error rather than wrong pixels.
// Throws platform::Exception.
PixelLayout pixelLayout(const ServerFormat& format);

// The same for the root visual of `screen`.
PixelLayout pixelLayout(xcb_connection_t* c, const xcb_screen_t& screen);

// Why a display of `depth` with a palette cannot be read.
QString paletteMessage(int depth);

// The server's pixels over `size` (rows padded as the layout says) into the picture at
// `at`, converted to 8 bits per channel.
void copyPixels(const uint8_t* source, const PixelLayout& layout, QSize size, QImage& into,
                QPoint at);

// Sets the unused top byte of every pixel to 0xff, in place.
void makeOpaque(uint8_t* pixels, size_t bytes);

} // namespace platform::x11
