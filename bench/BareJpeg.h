#pragma once
// libjpeg as a plain program would call it, the yardstick the program's JPEG save is
// measured against: standard error handling, jpeg_mem_dest, quality 90, baseline, float
// DCT, 32-bit BGRX rows taken straight from memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace bench {

// The encoded bytes of width x height pixels whose rows lie `stride` bytes apart.
class BareJpeg {
public:
    // With `block`, the encoder writes into those `capacity` bytes (given by the caller
    // and kept by it) as long as they suffice.
    BareJpeg(const std::uint8_t* pixels, int width, int height, std::size_t stride,
             unsigned char* block = nullptr, std::size_t capacity = 0)
        : m_data(block), m_size(capacity), m_block(block) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &m_data, &m_size);
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<std::uint8_t*>(pixels) + cinfo.next_scanline * stride;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
    ~BareJpeg() {
        if (m_data != m_block)
            std::free(m_data);
    }
    BareJpeg(const BareJpeg&) = delete;
    BareJpeg& operator=(const BareJpeg&) = delete;

    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    unsigned char* m_data = nullptr;
    unsigned long m_size = 0;
    unsigned char* m_block = nullptr;
};

} // namespace bench
