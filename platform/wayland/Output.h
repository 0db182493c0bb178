#pragma once
// One wl_output as the back end sees it: where it sits in the layout, its mode, transform
// and scale (internal to the Wayland back end). Rectangles are in device pixels: an
// output at layout position p with scale s starts at p * s.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <wayland-client.h>

#include <cstdint>

namespace platform::wayland {

struct Output {
    wl_output* proxy = nullptr;
    uint32_t name = 0;
    QPoint position; // layout position (logical pixels)
    QSize modeSize;  // current mode, device pixels, before the output's transform
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;

    QSize deviceSize() const {
        const bool turned = transform % 2 == 1; // 90 and 270 degrees, flipped or not
        return turned ? modeSize.transposed() : modeSize;
    }
    QRect deviceRect() const { return QRect(position * scale, deviceSize()); }
};

} // namespace platform::wayland
