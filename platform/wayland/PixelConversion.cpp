// The screen copy's frames into RGB32 pictures (the conversion itself is common/FrameCopy's),
// and finished pictures copied over an area.
#include "platform/wayland/PixelConversion.h"

#include "platform/core/Exceptions.h"

#include <cstddef>
#include <cstring>

namespace platform::wayland {

// The format is printed as eight hex digits padded with zeros, so a code can be compared with the
// fourcc tables.
void requireReadable(const FrameFormat& frame) {
    if (!readableFrame(frame))
        throw Exception(QStringLiteral("Unsupported screen format (0x%1): only 8-bit RGB in "
                                       "32-bit pixels is supported")
                            .arg(frame.format, 8, 16, QLatin1Char('0')));
}

// A 1920x1080 frame under a quarter turn gives 1080x1920; a half turn or a plain flip keeps the
// size.
QSize turnedSize(int32_t transform, const QSize& frameSize) {
    return turnsQuarter(transform) ? frameSize.transposed() : frameSize;
}

QPoint framePoint(int32_t transform, const QPoint& shown, const QSize& frameSize) {
    int x = 0, y = 0;
    framePixel(transform, shown.x(), shown.y(), frameSize.width(), frameSize.height(), x, y);
    return {x, y};
}

void copyFrame(const uint8_t* pixels, const FrameFormat& frame, const Placement& placed,
               QImage& into, const QRect& area) {
    const auto box = [](const QRect& r) { return Box{r.x(), r.y(), r.width(), r.height()}; };
    // bits() detaches an image that shares its pixels, so the write reaches no other copy of the
    // picture.
    copyFrame(pixels, frame, placed.transform, box(placed.rect), into.bits(),
              std::size_t(into.bytesPerLine()), box(area));
}

// Both pictures hold 4 bytes a pixel and nothing is scaled. With `area` at (100,50) sized 200x100
// and `shown` at (0,0) sized 150x120, the common part is 50x70 at (100,50): row 50 of the picture,
// from byte 400, goes to row 0 of `into`, 200 bytes.
void place(QImage& into, const QRect& area, const QImage& picture, const QRect& shown) {
    const QRect common = area.intersected(shown);
    // QRect's bottom() is the last row itself, hence <=. Without overlap the rectangle is null,
    // its bottom -1, and no row is copied.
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
