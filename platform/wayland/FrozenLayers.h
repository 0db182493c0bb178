#pragma once
// The frozen picture on Wayland (internal to the Wayland back end): held in the program as
// on any back end, and, on an output whose scale is fractional, shown beneath the
// overlay's window there by a layer of its own, device pixel for device pixel.
//
// Qt 6.4 draws a window at the next whole scale (the output's wl_output.scale) and the
// compositor scales that down: at 1.5 the picture would be resampled by 0.75. The layer
// is a wl_subsurface of the window's own wl_surface, below it, with a wl_shm buffer of the
// output's device size at buffer scale 1 and a wp_viewport the window's logical size: the
// compositor shows its pixels unscaled. The outline is drawn into that buffer too.
#include "platform/screen/Screen.h"

#include <QImage>

#include <memory>

namespace platform::wayland {

std::unique_ptr<FrozenScreen> frozenWithLayers(QImage picture);

} // namespace platform::wayland
