#pragma once
// Internal to platform/x11: MIT-SHM. A System V segment that the server writes pixels
// into, the segment kept for the next grab, and the pool of pictures whose own memory is
// such a segment, so that a grab lands in the picture with no copy.
#ifndef QUORBEL_X11_INTERNAL
#error "platform/x11/SharedMemory.h is internal to the X11 back end"
#endif
#include <QImage>
#include <QSize>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace platform::x11 {

// One System V shared-memory segment, attached to the X server for as long as it lives.
// Marked for removal as soon as both sides have attached it, so nothing outlives the
// process even after a crash.
class ShmSegment {
public:
    // Null when the system has no segment of that size, or when the server cannot attach
    // it (a remote display, for example: then `serverRefused`).
    static std::unique_ptr<ShmSegment> create(xcb_connection_t* c, size_t size,
                                              bool& serverRefused);

    ~ShmSegment();
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t seg() const { return m_seg; }
    size_t size() const { return m_size; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_address); }
    uint8_t* data() { return static_cast<uint8_t*>(m_address); }

    // Lets the server go now (before the connection closes); the memory stays mapped
    // here until the segment is destroyed.
    void detachNow();

private:
    ShmSegment(xcb_connection_t* c, size_t size);

    xcb_connection_t* m_connection;
    size_t m_size;
    void* m_address = reinterpret_cast<void*>(-1);
    xcb_shm_seg_t m_seg = 0;
    bool m_attached = false;
    bool m_serverRefused = false;
};

// Whether the server offers MIT-SHM (asked once).
bool serverHasShm(xcb_connection_t* c);

// The segment of the last grab, kept for the next one of the same size or smaller (a
// fresh segment costs a page fault per page). Null when no segment can be had; when the
// server cannot attach ours, MIT-SHM is not tried again.
const ShmSegment* shmSegmentFor(xcb_connection_t* c, size_t size);

// Pictures in shared memory: the grab writes straight into the picture, with no copy.
// A picture's segment goes back to a spare when the last QImage sharing it is gone, so
// that a capture while an earlier picture is still held (by the clipboard, say) finds
// storage that is already in place on both sides.
class PicturePool {
public:
    static PicturePool& instance();

    // Null picture when no segment can be had (the caller then uses ordinary memory).
    QImage take(xcb_connection_t* c, const QSize& size);

    // Makes a spare segment of `bytes` ready, unless there is one already or two of that
    // size exist (one in use, the other for the next picture while the first is still
    // held). For idle time: it returns at once, and the server fills the segment's pages
    // in small steps from the event loop, so that neither it nor the program's own
    // requests wait long behind that.
    void prepareSpare(xcb_connection_t* c, size_t bytes);

    // The segment under a picture from take(), or null.
    const ShmSegment* segmentOf(const QImage& picture) const;

private:
    static void released(void* info);
    std::unique_ptr<ShmSegment> takeSpare(size_t bytes);
    void keepSpare(std::unique_ptr<ShmSegment> segment);
    static std::unique_ptr<ShmSegment> makeWarm(xcb_connection_t* c, size_t bytes);
    static std::unique_ptr<ShmSegment> makeMapped(xcb_connection_t* c, size_t bytes, bool written);
    void warmNextStrip();
    // The segment being warmed, taken out of the warming (its last request, if any, runs
    // before anything asked later, so a grab into it still lands after it).
    std::unique_ptr<ShmSegment> stopWarming();
    void close();

    // The spare being warmed: the server writes the root into it a strip at a time, the
    // next strip asked once the last one is done.
    struct Warming {
        std::unique_ptr<ShmSegment> segment;
        xcb_connection_t* connection = nullptr;
        uint32_t nextRow = 0;
        uint32_t rows = 0;
        uint16_t width = 0;
        std::optional<unsigned int> pending; // the sequence of the strip in the server
    };

    std::vector<std::unique_ptr<ShmSegment>> m_spare;
    std::vector<ShmSegment*> m_inUse;
    std::optional<Warming> m_warming;
    QTimer* m_warmTicks = nullptr;
    bool m_closed = false;
};

} // namespace platform::x11
