#pragma once
// An output's scale as the compositor renders it, along one side.
#include <cmath>

namespace platform::wayland {

// Device pixels per layout pixel along one side. The compositor cuts the logical size to
// whole pixels (1920 device pixels at 1.75 are 1097 logical ones); its scale is then the
// step of 1/120 (what fractional scales are made of) that gives that size, if one does.
inline double scaleFactor(int device, int logical) {
    if (logical <= 0 || device <= 0)
        return 1.0;
    const double ratio = double(device) / logical;
    const double step = std::round(ratio * 120.0) / 120.0;
    return step > 0 && int(device / step) == logical ? step : ratio;
}

} // namespace platform::wayland
