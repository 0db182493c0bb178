#pragma once
// Pixels into the caller's picture (internal to the Wayland back end): a screen-copy
// frame, in whichever of its formats the compositor chose, turned as its output shows it
// and converted to Format_RGB32 with opaque pixels; and a finished picture placed over an
// area.
#include "platform/wayland/common/FrameCopy.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>

namespace platform::wayland {

// Where a frame shows on the desktop picture: its output's transform (a wl_output
// transform code: the frame is in the output's own orientation, the user sees it turned
// and flipped by this) and the rectangle it fills (device pixels of the desktop picture).
// A rectangle larger than the turned frame scales it up pixel by pixel, each desktop
// pixel taking the frame pixel under it (nearest): no colour is made up.
struct Placement {
    int32_t transform = 0; // WL_OUTPUT_TRANSFORM_NORMAL
    QRect rect;
};

// The frame's size as the user sees it: width and height swapped by a quarter turn.
QSize turnedSize(int32_t transform, const QSize& frameSize);

// The frame's pixel that the user sees at `shown` (a pixel of the turned frame, whose
// size is turnedSize), for a frame of `frameSize` in its output's own orientation.
QPoint framePoint(int32_t transform, const QPoint& shown, const QSize& frameSize);

// Throws platform::Exception unless the frame is one this back end reads: 8-bit RGB in
// 32-bit pixels (ARGB8888, XRGB8888, ABGR8888, XBGR8888) of a positive size, each row at
// least width * 4 bytes long.
void requireReadable(const FrameFormat& frame);

// Copies the part of `area` (device pixels of the desktop) that the frame shows into
// `into` (Format_RGB32, showing `area`): `pixels` is the frame as the compositor left it,
// shown on the desktop as `placed` says. Copied pixels are opaque; the rest of `into`
// stays as it was. The frame must pass requireReadable.
void copyFrame(const uint8_t* pixels, const FrameFormat& frame, const Placement& placed,
               QImage& into, const QRect& area);

// Copies `picture` (showing the desktop's `shown` rectangle) into `into` (showing `area`).
void place(QImage& into, const QRect& area, const QImage& picture, const QRect& shown);

// Throws platform::Exception unless `into` is Format_RGB32 of the area's size.
void requirePicture(const QImage& into, const QRect& area);

} // namespace platform::wayland
