// MIT-SHM: the segments the server writes pixels into, and the pool of pictures in them.
#include "platform/x11/SharedMemory.h"

#include "platform/x11/XConnection.h"

#include <xcb/xcbext.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace platform::x11 {

// ---------------------------------------------------------------------------------------
// The segment

std::unique_ptr<ShmSegment> ShmSegment::create(xcb_connection_t* c, size_t size,
                                               bool& serverRefused) {
    std::unique_ptr<ShmSegment> segment(new ShmSegment(c, size));
    serverRefused = segment->m_serverRefused;
    return segment->m_attached ? std::move(segment) : nullptr;
}

ShmSegment::~ShmSegment() {
    if (m_attached)
        xcb_shm_detach(m_connection, m_seg);
    if (m_address != reinterpret_cast<void*>(-1))
        shmdt(m_address);
}

void ShmSegment::detachNow() {
    if (m_attached)
        xcb_shm_detach(m_connection, m_seg);
    m_attached = false;
}

ShmSegment::ShmSegment(xcb_connection_t* c, size_t size) : m_connection(c), m_size(size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return;
    m_address = shmat(id, nullptr, 0);
    if (m_address != reinterpret_cast<void*>(-1)) {
        m_seg = xcb_generate_id(c);
        Error error(
            xcb_request_check(c, xcb_shm_attach_checked(c, m_seg, uint32_t(id), /*read_only=*/0)));
        m_attached = !error;
        m_serverRefused = bool(error);
    }
    shmctl(id, IPC_RMID, nullptr);
}

// ---------------------------------------------------------------------------------------
// The segment of the last grab

namespace {

// Released before Qt closes its connection.
struct ShmCache {
    std::optional<bool> available;
    std::unique_ptr<ShmSegment> segment;
};

ShmCache& shmCache() {
    static ShmCache cache;
    static const bool registered = [] {
        qAddPostRoutine([] { shmCache().segment.reset(); });
        return true;
    }();
    (void)registered;
    return cache;
}

} // namespace

bool serverHasShm(xcb_connection_t* c) {
    ShmCache& cache = shmCache();
    if (!cache.available) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
        bool present = extension && extension->present;
        if (present) {
            Reply<xcb_shm_query_version_reply_t> version(
                xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
            present = version != nullptr;
        }
        cache.available = present;
    }
    return *cache.available;
}

// Null when no segment can be had; when the server cannot attach ours, MIT-SHM is not
// tried again.
const ShmSegment* shmSegmentFor(xcb_connection_t* c, size_t size) {
    ShmCache& cache = shmCache();
    if (!cache.segment || cache.segment->size() < size) {
        cache.segment.reset();
        bool serverRefused = false;
        cache.segment = ShmSegment::create(c, size, serverRefused);
        if (serverRefused)
            cache.available = false;
    }
    return cache.segment.get();
}

// ---------------------------------------------------------------------------------------
// The picture pool

PicturePool& PicturePool::instance() {
    // Never destroyed: a picture may outlive every static object of the program.
    static PicturePool* const pool = new PicturePool;
    static const bool registered = [] {
        qAddPostRoutine([] { instance().close(); });
        return true;
    }();
    (void)registered;
    return *pool;
}

QImage PicturePool::take(xcb_connection_t* c, const QSize& size) {
    if (m_closed)
        return {};
    const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
    std::unique_ptr<ShmSegment> segment = takeSpare(bytes);
    if (!segment && !(segment = makeWarm(c, bytes)))
        return {};
    ShmSegment* raw = segment.release();
    m_inUse.push_back(raw);
    return QImage(raw->data(), size.width(), size.height(), qsizetype(size.width()) * 4,
                  QImage::Format_RGB32, &PicturePool::released, raw);
}

namespace {

// The root's width and as many of its rows as `bytes` hold: what warming a segment reads.
std::pair<uint16_t, uint32_t> rootRowsIn(size_t bytes) {
    const xcb_screen_t& screen = x11::screen();
    const uint32_t pixels = uint32_t(bytes / 4);
    const auto width = uint16_t(std::min<uint32_t>(screen.width_in_pixels, pixels));
    return {width, std::min<uint32_t>(screen.height_in_pixels, pixels / width)};
}

} // namespace

void PicturePool::prepareSpare(xcb_connection_t* c, size_t bytes) {
    if (m_closed)
        return;
    auto sized = [bytes](const ShmSegment* s) { return s->size() == bytes; };
    const bool spareReady = std::any_of(m_spare.begin(), m_spare.end(),
                                        [&](const auto& s) { return sized(s.get()); }) ||
                            (m_warming && sized(m_warming->segment.get()));
    if (spareReady || std::count_if(m_inUse.begin(), m_inUse.end(), sized) >= 2)
        return;
    std::unique_ptr<ShmSegment> segment = makeMapped(c, bytes, false);
    if (!segment)
        return;
    Warming warming;
    warming.connection = c;
    std::tie(warming.width, warming.rows) = rootRowsIn(bytes);
    warming.segment = std::move(segment);
    m_spare.clear(); // one spare at most
    stopWarming();
    m_warming = std::move(warming);
    if (!m_warmTicks) {
        m_warmTicks = new QTimer(QCoreApplication::instance());
        m_warmTicks->setInterval(1);
        QObject::connect(m_warmTicks, &QTimer::timeout, m_warmTicks,
                         [] { instance().warmNextStrip(); });
    }
    warmNextStrip();
    if (m_warming)
        m_warmTicks->start();
}

// A strip at a time, about 4 MiB: a few milliseconds of the server's time however large
// the screen. While the server fills one strip, the program writes the pages of the next
// (a page mapped but never written costs its first write here, in a capture otherwise).
void PicturePool::warmNextStrip() {
    if (!m_warming)
        return;
    Warming& w = *m_warming;
    if (w.pending) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(w.connection, *w.pending, &reply, &error))
            return; // not done yet
        std::free(reply);
        std::free(error);
        w.pending.reset();
    }
    if (w.nextRow >= w.rows) {
        keepSpare(stopWarming());
        return;
    }
    const size_t rowBytes = size_t(w.width) * 4;
    const uint32_t perStrip = uint32_t(std::max<size_t>(1, (size_t(4) << 20) / rowBytes));
    auto stripAt = [&](uint32_t row) { return std::min(perStrip, w.rows - row); };
    auto writeHere = [&](uint32_t row) {
        if (row < w.rows)
            std::memset(w.segment->data() + row * rowBytes, 0, stripAt(row) * rowBytes);
    };
    if (w.nextRow == 0)
        writeHere(0);
    const uint32_t strip = stripAt(w.nextRow);
    const xcb_screen_t& screen = x11::screen();
    w.pending = xcb_shm_get_image(w.connection, screen.root, 0, int16_t(w.nextRow), w.width,
                                  uint16_t(strip), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, w.segment->seg(),
                                  uint32_t(w.nextRow * rowBytes))
                    .sequence;
    xcb_flush(w.connection);
    w.nextRow += strip;
    writeHere(w.nextRow);
}

std::unique_ptr<ShmSegment> PicturePool::stopWarming() {
    if (!m_warming)
        return nullptr;
    if (m_warming->pending)
        xcb_discard_reply(m_warming->connection, *m_warming->pending);
    std::unique_ptr<ShmSegment> segment = std::move(m_warming->segment);
    m_warming.reset();
    if (m_warmTicks)
        m_warmTicks->stop();
    return segment;
}

const ShmSegment* PicturePool::segmentOf(const QImage& picture) const {
    for (const ShmSegment* segment : m_inUse)
        if (segment->data() == picture.constBits())
            return segment;
    return nullptr;
}

void PicturePool::released(void* info) {
    auto* segment = static_cast<ShmSegment*>(info);
    PicturePool& pool = instance();
    std::erase(pool.m_inUse, segment);
    std::unique_ptr<ShmSegment> owned(segment);
    if (!pool.m_closed)
        pool.keepSpare(std::move(owned));
}

std::unique_ptr<ShmSegment> PicturePool::takeSpare(size_t bytes) {
    // One still being warmed is taken as it is: what the server has not filled yet costs
    // the grab into it no more than a new segment would.
    if (m_warming && m_warming->segment->size() == bytes)
        return stopWarming();
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it) {
        if ((*it)->size() == bytes) {
            std::unique_ptr<ShmSegment> segment = std::move(*it);
            m_spare.erase(it);
            return segment;
        }
    }
    return nullptr;
}

// One spare at most: memory for one more picture, never a growing heap of them.
void PicturePool::keepSpare(std::unique_ptr<ShmSegment> segment) {
    m_spare.clear();
    stopWarming();
    if (segment)
        m_spare.push_back(std::move(segment));
}

// A new segment mapped here with every page in place (none faulted in during a capture);
// `written`: each page written once too.
std::unique_ptr<ShmSegment> PicturePool::makeMapped(xcb_connection_t* c, size_t bytes,
                                                    bool written) {
    if (!serverHasShm(c))
        return nullptr;
    bool serverRefused = false;
    std::unique_ptr<ShmSegment> segment = ShmSegment::create(c, bytes, serverRefused);
    if (serverRefused)
        shmCache().available = false;
    if (!segment)
        return nullptr;
    bool populated = false;
#ifdef MADV_POPULATE_WRITE
    populated = ::madvise(segment->data(), bytes, MADV_POPULATE_WRITE) == 0;
#endif
    if (written || !populated)
        std::memset(segment->data(), 0, bytes);
    return segment;
}

// A new segment with every page in place on both sides: mapped here, and written by the
// server from the root once (a page it first touches during a capture would cost that
// capture a fault per page).
std::unique_ptr<ShmSegment> PicturePool::makeWarm(xcb_connection_t* c, size_t bytes) {
    std::unique_ptr<ShmSegment> segment = makeMapped(c, bytes, true);
    if (!segment)
        return nullptr;
    const xcb_screen_t& screen = x11::screen();
    const auto [width, height] = rootRowsIn(bytes);
    Reply<xcb_shm_get_image_reply_t> warm(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen.root, 0, 0, width, uint16_t(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg(), 0),
        nullptr));
    return segment;
}

void PicturePool::close() {
    m_closed = true;
    stopWarming();
    m_warmTicks = nullptr; // goes with the application
    m_spare.clear();
    for (ShmSegment* segment : m_inUse)
        segment->detachNow();
}

} // namespace platform::x11
