// The screen copy's 32-bit formats into blue-green-red-unused pixels, turned as the
// output shows them.
#include "platform/wayland/common/FrameCopy.h"

#include <wayland-client-protocol.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::wayland {

namespace {

bool swapsRedBlue(uint32_t format) {
    return format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888;
}

// One pixel of the shared buffer as B, G, R in the low three bytes (as the screen copy's
// xrgb/argb formats have them), the top byte opaque.
inline uint32_t opaque(uint32_t p, bool swapRedBlue) {
    if (!swapRedBlue)
        return p | 0xff000000u;
    return 0xff000000u | (p & 0x0000ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
}

// One row of the shared buffer into the picture, pixels side by side in both.
void copyRow(const uint32_t* __restrict source, uint32_t* __restrict destination, int width,
             bool swapRedBlue) {
    if (!swapRedBlue) {
        for (int x = 0; x < width; ++x)
            destination[x] = source[x] | 0xff000000u;
        return;
    }
    for (int x = 0; x < width; ++x)
        destination[x] = opaque(source[x], true);
}

} // namespace

Box intersection(const Box& a, const Box& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

bool readableFrame(const FrameFormat& frame) {
    return (frame.format == WL_SHM_FORMAT_ARGB8888 || frame.format == WL_SHM_FORMAT_XRGB8888 ||
            swapsRedBlue(frame.format)) &&
           frame.width > 0 && frame.height > 0 && frame.stride >= frame.width * 4;
}

void framePixel(int32_t transform, int u, int v, int w, int h, int& x, int& y) {
    // The output shows the frame turned clockwise by the transform's angle (as the
    // picture appears on the screen); the flipped ones mirror the turned frame left to
    // right.
    switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
        x = v, y = h - 1 - u;
        return;
    case WL_OUTPUT_TRANSFORM_180:
        x = w - 1 - u, y = h - 1 - v;
        return;
    case WL_OUTPUT_TRANSFORM_270:
        x = w - 1 - v, y = u;
        return;
    case WL_OUTPUT_TRANSFORM_FLIPPED:
        x = w - 1 - u, y = v;
        return;
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
        x = v, y = u;
        return;
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
        x = u, y = h - 1 - v;
        return;
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
        x = w - 1 - v, y = h - 1 - u;
        return;
    default:
        x = u, y = v;
        return;
    }
}

void copyFrame(const uint8_t* pixels, const FrameFormat& frame, int32_t transform,
               const Box& placed, uint8_t* into, std::size_t intoStride, const Box& area) {
    const bool swapRedBlue = swapsRedBlue(frame.format);
    const bool quarter = turnsQuarter(transform);
    const int turnedWidth = quarter ? frame.height : frame.width;
    const int turnedHeight = quarter ? frame.width : frame.height;
    const Box common = intersection(area, placed);
    if (common.empty() || turnedWidth <= 0 || turnedHeight <= 0)
        return;

    // Where the turned frame's pixel (u, v) lies in the buffer: an affine map, so its
    // byte offset is origin + u * stepU + v * stepV.
    const auto offsetOf = [&](int u, int v) {
        int x = 0, y = 0;
        framePixel(transform, u, v, frame.width, frame.height, x, y);
        const long long row = frame.yInvert ? frame.height - 1 - y : y;
        return std::ptrdiff_t(row * frame.stride + (long long)x * 4);
    };
    const std::ptrdiff_t origin = offsetOf(0, 0);
    const std::ptrdiff_t stepU = offsetOf(1, 0) - origin;
    const std::ptrdiff_t stepV = offsetOf(0, 1) - origin;

    // The turned frame's column and row under each desktop pixel.
    const auto column = [&](int x) {
        return int((long long)(x - placed.x) * turnedWidth / placed.width);
    };
    const auto line = [&](int y) {
        return int((long long)(y - placed.y) * turnedHeight / placed.height);
    };
    const auto rowOf = [&](int y) {
        return reinterpret_cast<uint32_t*>(into + std::size_t(y - area.y) * intoStride) +
               (common.x - area.x);
    };

    if (placed.width == turnedWidth && placed.height == turnedHeight && stepU == 4) {
        // Side by side in the buffer too: the single copy, row by row.
        for (int y = common.y; y < common.y + common.height; ++y) {
            const auto* source = reinterpret_cast<const uint32_t*>(
                pixels + origin + line(y) * stepV + column(common.x) * stepU);
            copyRow(source, rowOf(y), common.width, swapRedBlue);
        }
        return;
    }
    std::vector<std::ptrdiff_t> columns(std::size_t(common.width));
    for (int x = common.x; x < common.x + common.width; ++x)
        columns[std::size_t(x - common.x)] = column(x) * stepU;
    for (int y = common.y; y < common.y + common.height; ++y) {
        const uint8_t* source = pixels + origin + line(y) * stepV;
        uint32_t* destination = rowOf(y);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            uint32_t p;
            std::memcpy(&p, source + columns[i], sizeof p);
            destination[i] = opaque(p, swapRedBlue);
        }
    }
}

} // namespace platform::wayland
