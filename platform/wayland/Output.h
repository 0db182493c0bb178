#pragma once
// The outputs as the back end sees them (internal to the Wayland back end): where each
// sits in the compositor's layout and how big it is there (logical pixels, from
// zxdg_output_v1), its mode (device pixels), transform and scale; and the desktop picture
// they make together, in device pixels.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <wayland-client.h>

#include <cstdint>
#include <optional>
#include <vector>

struct zxdg_output_v1;

namespace platform::wayland {

struct Output {
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    uint32_t name = 0;
    QPoint position;   // layout position (logical pixels)
    QSize logicalSize; // its size on the layout; empty until zxdg_output_v1 tells
    QSize modeSize;    // current mode, device pixels, before the output's transform
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1; // wl_output's, an integer (a fractional one rounded up)

    // Its pixels as the user sees them: the mode turned by the transform.
    QSize deviceSize() const {
        const bool turned = transform % 2 != 0; // 90 and 270 degrees, flipped or not
        return turned ? modeSize.transposed() : modeSize;
    }
    // Its rectangle on the layout; without zxdg_output_v1, from wl_output's integer scale.
    QRect layoutRect() const {
        return QRect(position, logicalSize.isEmpty() ? deviceSize() / scale : logicalSize);
    }
    // Device pixels per layout pixel, along each side (1.5 at a fractional scale of 1.5,
    // where wl_output says 2).
    QSizeF factor() const;
};

// The desktop picture of a set of outputs: the box around their layout rectangles, at
// the largest scale among them, so that no output loses a pixel. Where all share one
// scale, every output shows pixel for pixel at its place; an output of a smaller scale is
// scaled up, each of its pixels repeated (no colour made up).
class Layout {
public:
    explicit Layout(const std::vector<Output>& outputs);

    // The whole picture, from the origin; empty without outputs.
    QRect desktop() const { return m_desktop; }
    // Where `output` shows on the picture.
    QRect placed(const Output& output) const;
    // Where the compositor shows `rect` (layout pixels, a window say) on the picture: as
    // it renders it on the output under the rectangle's centre (else the first it
    // touches). Empty when it lies on no output.
    std::optional<QRect> toDevice(const QRect& rect) const;

private:
    const std::vector<Output>& m_outputs;
    QPoint m_origin; // the layout's top-left
    QSizeF m_scale;  // device pixels of the picture per layout pixel
    QRect m_desktop;
};

} // namespace platform::wayland
