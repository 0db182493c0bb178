// The screen copy's 32-bit formats into RGB32 (B, G, R, X in memory), turned as the
// output shows them, and finished pictures copied over an area.
#include "platform/wayland/PixelConversion.h"

#include "platform/core/Exceptions.h"

#include <wayland-client-protocol.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::wayland {

namespace {

// Formats the screen copy may offer, as wl_shm codes (DRM fourcc for all but the first two).
constexpr uint32_t kArgb8888 = WL_SHM_FORMAT_ARGB8888;
constexpr uint32_t kXrgb8888 = WL_SHM_FORMAT_XRGB8888;
constexpr uint32_t kAbgr8888 = WL_SHM_FORMAT_ABGR8888;
constexpr uint32_t kXbgr8888 = WL_SHM_FORMAT_XBGR8888;

bool swapsRedBlue(uint32_t format) {
    return format == kAbgr8888 || format == kXbgr8888;
}

// One pixel of the shared buffer as RGB32: B, G, R in the low three bytes (as the screen
// copy's xrgb/argb formats have them), the top byte opaque.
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

void requireReadable(const FrameFormat& frame) {
    if ((frame.format != kArgb8888 && frame.format != kXrgb8888 && !swapsRedBlue(frame.format)) ||
        frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4)
        throw Exception(QStringLiteral("Unsupported screen format (0x%1): only 8-bit RGB in "
                                       "32-bit pixels is supported")
                            .arg(frame.format, 8, 16, QLatin1Char('0')));
}

QSize turnedSize(int32_t transform, const QSize& frameSize) {
    // The quarter turns, flipped or not, are the odd codes.
    return transform % 2 != 0 ? frameSize.transposed() : frameSize;
}

QPoint framePoint(int32_t transform, const QPoint& shown, const QSize& frameSize) {
    // The output shows the frame turned clockwise by the transform's angle (as the
    // picture appears on the screen); the flipped ones mirror the turned frame left to
    // right.
    const int w = frameSize.width(), h = frameSize.height(), u = shown.x(), v = shown.y();
    switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
        return {v, h - 1 - u};
    case WL_OUTPUT_TRANSFORM_180:
        return {w - 1 - u, h - 1 - v};
    case WL_OUTPUT_TRANSFORM_270:
        return {w - 1 - v, u};
    case WL_OUTPUT_TRANSFORM_FLIPPED:
        return {w - 1 - u, v};
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
        return {v, u};
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
        return {u, h - 1 - v};
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
        return {w - 1 - v, h - 1 - u};
    default:
        return shown;
    }
}

void copyFrame(const uint8_t* pixels, const FrameFormat& frame, const Placement& placed,
               QImage& into, const QRect& area) {
    const bool swapRedBlue = swapsRedBlue(frame.format);
    const QSize frameSize(frame.width, frame.height);
    const QSize turned = turnedSize(placed.transform, frameSize);
    const QRect common = area.intersected(placed.rect);
    if (common.isEmpty() || turned.isEmpty())
        return;

    // Where the turned frame's pixel (u, v) lies in the buffer: an affine map, so its
    // byte offset is origin + u * stepU + v * stepV.
    const auto offsetOf = [&](const QPoint& shown) {
        const QPoint p = framePoint(placed.transform, shown, frameSize);
        const qint64 row = frame.yInvert ? frame.height - 1 - p.y() : p.y();
        return std::ptrdiff_t(row * frame.stride + qint64(p.x()) * 4);
    };
    const std::ptrdiff_t origin = offsetOf(QPoint(0, 0));
    const std::ptrdiff_t stepU = offsetOf(QPoint(1, 0)) - origin;
    const std::ptrdiff_t stepV = offsetOf(QPoint(0, 1)) - origin;

    // The turned frame's column and row under each desktop pixel.
    const QRect& r = placed.rect;
    const auto column = [&](int x) { return int(qint64(x - r.x()) * turned.width() / r.width()); };
    const auto line = [&](int y) { return int(qint64(y - r.y()) * turned.height() / r.height()); };

    if (r.size() == turned && stepU == 4) {
        // Side by side in the buffer too: the single copy, row by row.
        for (int y = common.top(); y <= common.bottom(); ++y) {
            const auto* source = reinterpret_cast<const uint32_t*>(
                pixels + origin + line(y) * stepV + column(common.x()) * stepU);
            auto* destination = reinterpret_cast<uint32_t*>(into.scanLine(y - area.y()));
            copyRow(source, destination + (common.x() - area.x()), common.width(), swapRedBlue);
        }
        return;
    }
    std::vector<std::ptrdiff_t> columns(size_t(common.width()));
    for (int x = common.left(); x <= common.right(); ++x)
        columns[size_t(x - common.left())] = column(x) * stepU;
    for (int y = common.top(); y <= common.bottom(); ++y) {
        const uint8_t* source = pixels + origin + line(y) * stepV;
        auto* destination =
            reinterpret_cast<uint32_t*>(into.scanLine(y - area.y())) + (common.x() - area.x());
        for (size_t i = 0; i < columns.size(); ++i) {
            uint32_t p;
            std::memcpy(&p, source + columns[i], sizeof p);
            destination[i] = opaque(p, swapRedBlue);
        }
    }
}

void place(QImage& into, const QRect& area, const QImage& picture, const QRect& shown) {
    const QRect common = area.intersected(shown);
    for (int y = common.top(); y <= common.bottom(); ++y)
        std::memcpy(into.scanLine(y - area.y()) + (common.x() - area.x()) * 4,
                    picture.constScanLine(y - shown.y()) + (common.x() - shown.x()) * 4,
                    size_t(common.width()) * 4);
}

void requirePicture(const QImage& into, const QRect& area) {
    if (into.format() != QImage::Format_RGB32 || into.size() != area.size())
        throw Exception(QStringLiteral("grab: the picture must be RGB32 of the area's size"));
}

} // namespace platform::wayland
