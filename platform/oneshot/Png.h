#pragma once
// The clipboard's PNG of a picture of 32-bit blue-green-red-unused pixels, made only when
// a reader asks for it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace oneshot {

// The encoded bytes; empty when libpng failed.
std::string encodePng(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerLine);

} // namespace oneshot
