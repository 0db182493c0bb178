/*
 * Turns 32-bit pixels into JPEG bytes in memory, by one of two routes. encodeJpeg first offers the
 * picture to the band encoder; when that returns false, it compresses the whole picture in one
 * pass on the calling thread. Both routes take their settings from configure, which is also what
 * the workers are started with.
 */
#include "platform/oneshot/Jpeg.h"

#include "platform/output/BandedJpeg.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared already
#include <cstdlib>

#include <jpeglib.h>

namespace oneshot {

namespace {

struct ErrorJump {
    jpeg_error_mgr pub; // first: libjpeg sees only this part
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library, so
// this jumps to the setjmp in compress.
[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// libjpeg's state and its output block, released on every path, the longjmp included.
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorJump error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// The window program's settings (and the bands' of one picture).
void configure(jpeg_compress_struct& cinfo, JDIMENSION width, JDIMENSION height) {
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Needs in_color_space set beforehand and fills in every other parameter, so the choices below
    // must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.optimize_coding = FALSE;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
}

bool compress(Compressor& c, const std::uint8_t* pixels, int width, int height,
              std::size_t bytesPerLine) {
    jpeg_compress_struct& cinfo = c.cinfo;
    cinfo.err = jpeg_std_error(&c.error.pub);
    c.error.pub.error_exit = jumpBack;
    c.error.pub.emit_message = ignoreMessage;
    // A libjpeg error lands here a second time, with a nonzero value. The Compressor belongs to
    // the caller, so the jump skips no destructor.
    if (setjmp(c.error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &c.buffer, &c.size);
    configure(cinfo, JDIMENSION(width), JDIMENSION(height));
    jpeg_start_compress(&cinfo, TRUE);
    constexpr int batch = 16;
    JSAMPROW rows[batch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        // The last batch may be short: 40 rows go as 16, 16 and 8. Writing the rows advances
        // next_scanline, which ends the loop.
        JDIMENSION count = cinfo.image_height - first;
        if (count > batch)
            count = batch;
        for (JDIMENSION i = 0; i < count; ++i) // libjpeg only reads them
            rows[i] = const_cast<JSAMPROW>(pixels + (first + i) * bytesPerLine);
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    // Flushes the remaining data and sets the final buffer and size, which are not to be read
    // before this.
    jpeg_finish_compress(&cinfo);
    return true;
}

// From malloc, since encodeJpeg releases the result with std::free; the capacity asked for is left
// unchanged.
unsigned char* newBlock(std::size_t& capacity) {
    return static_cast<unsigned char*>(std::malloc(capacity));
}

} // namespace

void startJpegWorkers() {
    platform::jpeg::startBandWorkers(configure);
}

std::string encodeJpeg(const std::uint8_t* pixels, int width, int height,
                       std::size_t bytesPerLine) {
    platform::jpeg::BandedResult banded;
    if (platform::jpeg::encodeInBands(pixels, width, height, bytesPerLine, configure, newBlock,
                                      banded)) {
        std::string bytes(reinterpret_cast<const char*>(banded.data), banded.size);
        std::free(banded.data);
        return bytes;
    }
    Compressor c;
    if (!compress(c, pixels, width, height, bytesPerLine))
        return {};
    return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

} // namespace oneshot
