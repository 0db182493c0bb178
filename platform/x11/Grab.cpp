// Reading a drawable's pixels into a picture: one request, then one copy or conversion.
#include "platform/x11/Grab.h"

#include "platform/core/Exceptions.h"
#include "platform/x11/XConnection.h"

#include <xcb/shm.h>

#include <iterator>

namespace platform::x11 {

namespace {

// Takes the connection's state at the moment of failure, so a lost connection decides the message
// even when an X error is also at hand. `error` may be empty: that is how a short reply arrives
// here.
[[noreturn]] void throwGrabError(xcb_connection_t* c, const Error& error) {
    throw Exception(grabErrorMessage(error.get(), xcb_connection_has_error(c) != 0));
}

// Reads `area` of `root` into `segment` as the server lays it out (`bytes` in all).
Grab grabIntoSegment(xcb_connection_t* c, xcb_window_t root, const QRect& area,
                     const ShmSegment& segment, size_t bytes) {
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, root, int16_t(area.x()), int16_t(area.y()),
                                                  uint16_t(area.width()), uint16_t(area.height()),
                                                  ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg(), 0),
                                &rawError));
    const Error error(rawError);
    // Tested before the reply, because a refused request has no reply either: after the next test,
    // an area leaving the root would throw instead of returning OffRoot.
    if (error && error->error_code == XCB_MATCH)
        return Grab::OffRoot;
    // `size` is the count of bytes the server wrote. A 1920x1080 area at 32 bits per pixel needs
    // 8294400; anything less would leave old bytes in the segment passing for pixels.
    if (!reply || reply->size < bytes)
        throwGrabError(c, error);
    return Grab::Done;
}

} // namespace

// The order of the tests matters: the lost connection first, then the null error, so that `error`
// can be read without a check from there on.
QString grabErrorMessage(const xcb_generic_error_t* error, bool connectionLost) {
    // xcb hands out no error when the connection is gone: every request just fails.
    if (connectionLost)
        return QStringLiteral("Cannot read the screen: the connection to the display was lost");
    if (!error)
        return QStringLiteral("Cannot read the screen: the display server sent an incomplete "
                              "picture");
    // The core protocol's errors by name; an extension's only by number.
    static constexpr const char* names[] = {
        nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    const int code = error->error_code;
    // Entry 0 is null and the last is 17, so 8 gives "BadMatch" while 128 falls through to the
    // bare number.
    if (code > 0 && code < int(std::size(names)))
        return QStringLiteral("Cannot read the screen (X error %1: %2)")
            .arg(code)
            .arg(QLatin1String(names[code]));
    return QStringLiteral("Cannot read the screen (X error %1)").arg(code);
}

Grab grabIntoSegment(xcb_connection_t* c, xcb_window_t root, const QRect& area,
                     const ShmSegment& segment) {
    // Counts four bytes per pixel and no row padding, the same arithmetic as PicturePool::take(),
    // so this overload suits 32-bit layouts only.
    return grabIntoSegment(c, root, area, segment,
                           size_t(area.width()) * size_t(area.height()) * 4);
}

Grab grabArea(xcb_connection_t* c, xcb_window_t root, const PixelLayout& layout, const QRect& area,
              QImage& into, QPoint at) {
    // Includes the row padding: at 24 bits per pixel padded to 32, a row of 5 pixels takes 16
    // bytes, not 15.
    const size_t bytes = layout.stride(area.width()) * size_t(area.height());
    const auto x = int16_t(area.x());
    const auto y = int16_t(area.y());
    const auto width = uint16_t(area.width());
    const auto height = uint16_t(area.height());
    xcb_generic_error_t* rawError = nullptr;

    // Either call can rule shared memory out, and GetImage below then serves. Once a segment is
    // had, a failed read throws rather than trying GetImage.
    if (const ShmSegment* segment = serverHasShm(c) ? shmSegmentFor(c, bytes) : nullptr) {
        if (grabIntoSegment(c, root, area, *segment, bytes) == Grab::OffRoot)
            return Grab::OffRoot;
        // The segment is reused by the next grab, so its pixels must be copied out before
        // returning.
        copyPixels(segment->data(), layout, area.size(), into, at);
        return Grab::Done;
    }

    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, width, height, ~0u), &rawError));
    const Error error(rawError);
    if (error && error->error_code == XCB_MATCH)
        return Grab::OffRoot;
    // The protocol counts reply data in units of 4 bytes, so the length may exceed `bytes` (6
    // bytes arrive as 8); only a shorter one is a failure.
    if (!reply || size_t(xcb_get_image_data_length(reply.get())) < bytes)
        throwGrabError(c, error);
    copyPixels(xcb_get_image_data(reply.get()), layout, area.size(), into, at);
    return Grab::Done;
}

} // namespace platform::x11
