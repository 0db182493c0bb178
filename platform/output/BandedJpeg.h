#pragma once
// The JPEG encoding of a large picture split across the processor's cores, with the very
// bytes one libjpeg pass makes of it. libjpeg computes each band's quantized blocks on a
// thread of its own; the blocks are Huffman-coded on the same threads, each band's bits
// then joined at their bit offsets. Baseline JPEG's entropy-coded data depends only on
// the blocks and the tables, so the file is the same, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared already

#include <jpeglib.h>

namespace platform::jpeg {

// The encoder's settings, applied to a created compressor for an image of that size
// (libjpeg's error handler then still set): the same for the whole picture and its bands.
using Configure = void (*)(jpeg_compress_struct& cinfo, JDIMENSION width, JDIMENSION height);

// The block the bytes go to: `capacity` bytes at least; null when there is no memory.
using Allocate = unsigned char* (*)(std::size_t& capacity);

struct BandedResult {
    unsigned char* data = nullptr; // from Allocate, the caller's
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Starts the encoder's threads (one less than the processors this program may use, up to
// seven), so that a capture finds them ready, and checks once that this libjpeg's bands
// give the bytes of its one pass (`configure`'s settings); bands are used only then.
// Safe to call again.
void startBandWorkers(Configure configure);

// Encodes `width` x `height` pixels of 32 bits (`stride` bytes a row) in bands. False
// when it cannot: no threads, a picture too small to be worth splitting, no memory, or
// libjpeg refused; the caller then encodes in one pass, which reports libjpeg's errors.
bool encodeInBands(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                   Configure configure, Allocate allocate, BandedResult& result);

// How many encodings went in bands so far (for tests and benchmarks).
std::size_t bandedEncodings();

} // namespace platform::jpeg
