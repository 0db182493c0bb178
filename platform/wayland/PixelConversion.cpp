// The screen copy's 32-bit formats into RGB32 (B, G, R, X in memory), row by row, and
// finished pictures copied over an area.
#include "platform/wayland/PixelConversion.h"

#include "platform/core/Exceptions.h"

#include <wayland-client-protocol.h>

#include <cstring>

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

// One row of the shared buffer into the picture: B, G, R in the low three bytes (as the
// screen copy's xrgb/argb formats have them), the top byte opaque.
void copyRow(const uint32_t* __restrict source, uint32_t* __restrict destination, int width,
             bool swapRedBlue) {
    if (!swapRedBlue) {
        for (int x = 0; x < width; ++x)
            destination[x] = source[x] | 0xff000000u;
        return;
    }
    for (int x = 0; x < width; ++x) {
        const uint32_t p = source[x];
        destination[x] =
            0xff000000u | (p & 0x0000ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    }
}

} // namespace

void requireReadable(const FrameFormat& frame) {
    if ((frame.format != kArgb8888 && frame.format != kXrgb8888 && !swapsRedBlue(frame.format)) ||
        frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4)
        throw Exception(QStringLiteral("Unsupported screen format (0x%1): only 8-bit RGB in "
                                       "32-bit pixels is supported")
                            .arg(frame.format, 8, 16, QLatin1Char('0')));
}

void copyFrame(const uint8_t* pixels, const FrameFormat& frame, const QPoint& at, QImage& into,
               const QRect& area) {
    const bool swapRedBlue = swapsRedBlue(frame.format);
    // The single copy, from the shared buffer straight into the picture.
    const QRect shown(at, QSize(frame.width, frame.height));
    const QRect common = area.intersected(shown);
    for (int y = common.top(); y <= common.bottom(); ++y) {
        const int row = y - shown.y();
        const int sourceRow = frame.yInvert ? frame.height - 1 - row : row;
        const auto* source =
            reinterpret_cast<const uint32_t*>(pixels + size_t(sourceRow) * size_t(frame.stride));
        auto* destination = reinterpret_cast<uint32_t*>(into.scanLine(y - area.y()));
        copyRow(source + (common.x() - shown.x()), destination + (common.x() - area.x()),
                common.width(), swapRedBlue);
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
