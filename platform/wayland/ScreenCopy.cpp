// One screen-copy frame: the compositor describes its buffer, we hand it one in shared
// memory (kept for the next grab of the same layout), it copies the output into it.
#include "platform/wayland/ScreenCopy.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/PixelConversion.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform::wayland {

namespace {

// What the compositor has said about one frame so far: the listener's handlers write it, and
// captureOutput's waits read it between events.
struct Frame {
    struct Shm {
        uint32_t format = 0;
        int width = 0, height = 0, stride = 0;
    };
    std::optional<Shm> shm;
    bool bufferDone = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
};

// The entries are matched to the protocol's events by position. The two ignored events still need
// a handler, as libwayland aborts on a null one.
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    /*buffer*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
        static_cast<Frame*>(data)->shm = Frame::Shm{format, int(width), int(height), int(stride)};
    },
    /*flags*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    /*ready*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Frame*>(data)->ready = true;
    },
    /*failed*/
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; },
    /*damage*/ [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    /*linux_dmabuf*/ [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    /*buffer_done*/
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->bufferDone = true; },
};

} // namespace

// Two waits on the connection shape this: one until the buffer is described, one until it is
// filled. The picture is touched only after both.
void ScreenCopy::captureOutput(const Output& output, const QRect& placed, QImage& into,
                               const QRect& area) {
    Frame frame;
    zwlr_screencopy_frame_v1* proxy = zwlr_screencopy_manager_v1_capture_output(
        m_connection.screencopy(), /*overlay_cursor=*/0, output.proxy);
    // Destroys the frame object on every way out, the throws included. Declared after `frame`, it
    // goes first, so no handler is left pointing at a dead Frame.
    struct FrameGuard {
        zwlr_screencopy_frame_v1* p;
        ~FrameGuard() { zwlr_screencopy_frame_v1_destroy(p); }
    } guard{proxy};
    zwlr_screencopy_frame_v1_add_listener(proxy, &kFrameListener, &frame);
    // Version 3 lists every buffer type and then says it is done; before, the one shm
    // buffer event is all there is.
    const bool listsBuffers = m_connection.screencopyVersion() >= 3;
    // A failure must end the wait too, since no description need follow it.
    m_connection.dispatchUntil(
        [&] { return frame.failed || (listsBuffers ? frame.bufferDone : frame.shm.has_value()); });
    // The list of buffer types can end without a shared-memory one, so `shm` is checked even when
    // nothing failed.
    if (frame.failed || !frame.shm)
        throw Exception(QStringLiteral("The Wayland compositor refused to copy the screen"));

    const Frame::Shm shm = *frame.shm;
    requireReadable(FrameFormat{shm.format, shm.width, shm.height, shm.stride});
    // Any difference in format, size or stride calls for a new buffer, so outputs of different
    // modes grabbed in turn replace it each time.
    if (!m_buffer || !m_buffer->fits(shm.format, shm.width, shm.height, shm.stride)) {
        // The old buffer goes first, so that two are not held at once: at 3840x2160 with a stride
        // of 15360 each takes 33,177,600 bytes.
        m_buffer.reset();
        bool unmappable = false;
        m_buffer = ShmBuffer::make(m_connection.shm(), shm.format, shm.width, shm.height,
                                   shm.stride, &unmappable);
        // Tested before the null check, so that a mapping failure is reported as a lack of
        // resources and not with errno's text.
        if (unmappable)
            throw EOutOfResources();
        if (!m_buffer)
            throw Exception(QStringLiteral("Cannot make a buffer for the screen: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // This only sends the request; the compositor fills the buffer in its own time, and the pixels
    // mean nothing until ready arrives.
    zwlr_screencopy_frame_v1_copy(proxy, m_buffer->buffer());
    m_connection.dispatchUntil([&] { return frame.ready || frame.failed; });
    if (!frame.ready)
        throw Exception(QStringLiteral("The Wayland compositor failed to copy the screen"));

    // The flags came before ready.
    const FrameFormat layout{shm.format, shm.width, shm.height, shm.stride, frame.yInvert};
    copyFrame(m_buffer->data(), layout, Placement{output.transform, placed}, into, area);
}

} // namespace platform::wayland
