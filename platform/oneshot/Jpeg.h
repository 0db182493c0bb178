#pragma once
// The one-shot's JPEG: the window program's encoding (baseline JFIF, quality 90, float
// DCT, 2x2 chroma) of 32-bit blue-green-red-unused pixels, in memory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace oneshot {

// The threads that encode large pictures in bands, started ahead of the encoding.
void startJpegWorkers();

// The encoded bytes; empty when libjpeg failed.
std::string encodeJpeg(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerLine);

} // namespace oneshot
