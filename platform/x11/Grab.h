#pragma once
// Internal to platform/x11: reading a drawable's pixels (the root window, or the frozen
// screen's pixmap) into a picture, through MIT-SHM where it works and GetImage otherwise.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/Grab.h is internal to the X11 back end"
#endif
#include "platform/x11/PixelFormat.h"
#include "platform/x11/SharedMemory.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

namespace platform::x11 {

enum class Grab { Done, OffRoot };

// Reads `area` of `root` straight into a picture's own segment (see PicturePool), as the
// server lays it out. Throws platform::Exception when the screen cannot be read.
Grab grabIntoSegment(xcb_connection_t* c, xcb_window_t root, const QRect& area,
                     const ShmSegment& segment);

// Reads `area` of the root into `into` at `at`, through MIT-SHM where it works and
// GetImage otherwise. OffRoot when the server refuses because the area leaves the root.
// `into` is written only once the server's pixels are all there.
// Throws platform::Exception when the screen cannot be read.
Grab grabArea(xcb_connection_t* c, xcb_window_t root, const PixelLayout& layout, const QRect& area,
              QImage& into, QPoint at);

// Why a read failed, for the user: the connection to the display gone (xcb then hands
// out no error), an X error (by its name where the core protocol names it), or a reply
// shorter than the picture asked for.
QString grabErrorMessage(const xcb_generic_error_t* error, bool connectionLost);

} // namespace platform::x11
