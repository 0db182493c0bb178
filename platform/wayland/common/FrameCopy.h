#pragma once
// A screen-copy frame into a picture of 32-bit blue-green-red-unused pixels, without the
// toolkit: in whichever of its 32-bit formats the compositor chose, turned as its output
// shows it, scaled up pixel by pixel where its place on the picture is larger.
#include <cstddef>
#include <cstdint>

namespace platform::wayland {

// One screen-copy frame in its shared buffer, as the compositor describes it.
struct FrameFormat {
    uint32_t format = 0; // a wl_shm format code
    int width = 0, height = 0, stride = 0;
    bool yInvert = false; // the rows come bottom-up
};

// A rectangle of pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

Box intersection(const Box& a, const Box& b);

// Whether this code reads the frame: 8-bit RGB in 32-bit pixels (ARGB8888, XRGB8888,
// ABGR8888, XBGR8888) of a positive size, each row at least width * 4 bytes long.
bool readableFrame(const FrameFormat& frame);

// Whether a transform (a wl_output transform code) turns by a quarter: then the user sees
// the frame with width and height swapped.
inline bool turnsQuarter(int32_t transform) {
    return transform % 2 != 0; // 90 and 270 degrees, flipped or not
}

// The frame's pixel (x, y) that the user sees at (u, v) of the turned frame, for a frame
// of w x h pixels in its output's own orientation.
void framePixel(int32_t transform, int u, int v, int w, int h, int& x, int& y);

// Copies the part of `area` (pixels of the desktop picture) that the frame shows into
// `into` (showing `area`, `intoStride` bytes a row): `pixels` is the frame as the
// compositor left it, shown turned by `transform` over `placed` on the desktop picture (a
// larger `placed` repeats each frame pixel: no colour is made up). Copied pixels are
// opaque (the fourth byte 0xff); the rest of `into` stays as it was. The frame must be
// readableFrame.
void copyFrame(const uint8_t* pixels, const FrameFormat& frame, int32_t transform,
               const Box& placed, uint8_t* into, std::size_t intoStride, const Box& area);

} // namespace platform::wayland
