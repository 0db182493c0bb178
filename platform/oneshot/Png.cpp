/*
 * Encodes a picture in memory as an RGB PNG, appending libpng's output to a string. encodePng owns
 * both the Writer and the string, so when libpng jumps back into write on an error, both outlive
 * the jump and are released normally.
 */
#include "platform/oneshot/Png.h"

#include <csetjmp>
#include <png.h>

namespace oneshot {

namespace {

// libpng's state, released on every path, its longjmp included.
struct Writer {
    // If this fails, info stays null too, so encodePng need only test info.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~Writer() { png_destroy_write_struct(&png, &info); }
};

bool write(Writer& w, std::string& out, const std::uint8_t* pixels, int width, int height,
           std::size_t bytesPerLine) {
    png_structp png = w.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, w.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib's fastest level: a larger result for less time.
    png_set_compression_level(png, 1);
    png_write_info(png, w.info);
    png_set_filler(png, 0, PNG_FILLER_AFTER); // the unused fourth byte of each pixel
    // With the filler dropped, bytes 30 20 10 00 are stored as 10 20 30.
    png_set_bgr(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + std::size_t(y) * bytesPerLine);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::string encodePng(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerLine) {
    Writer w;
    std::string out;
    // A failure midway discards the bytes already appended.
    if (!w.info || !write(w, out, pixels, width, height, bytesPerLine))
        return {};
    return out;
}

} // namespace oneshot
