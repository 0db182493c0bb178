// Screen pixels, window geometry and hiding the program's windows, over xcb on the
// connection Qt itself uses. All coordinates are X device pixels (root coordinates).
#include "platform/x11/X11Screen.h"

#include "platform/core/Exceptions.h"
#include "platform/x11/XConnection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------
// The connection

namespace x11 {

xcb_connection_t* connectionOrNull() {
    auto* native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_connection_t* connection() {
    xcb_connection_t* c = connectionOrNull();
    if (!c)
        throw Exception(QStringLiteral("The program does not run on an X11 display"));
    return c;
}

const xcb_screen_t& screen() {
    xcb_connection_t* c = connection();
    // Qt opens its connection on the display (and screen) that DISPLAY names.
    int screenNumber = 0;
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screenNumber))
        screenNumber = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 1; ++i)
        xcb_screen_next(&it);
    return *it.data;
}

} // namespace x11

using x11::Error;
using x11::Reply;

namespace {

xcb_window_t rootWindow() {
    return x11::screen().root;
}

// The top-level ancestor of `window`: the window itself without a window manager, its
// frame under a reparenting one. XCB_NONE when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window) {
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
}

// Whether the program's own connection (Qt's) created `window`: every resource a
// connection creates carries its resource-id base.
bool ownedByThisProgram(xcb_connection_t* c, xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// `_NET_ACTIVE_WINDOW`, asked of the server once it exists: an atom lives as long as the
// server, and so does every connection to it. XCB_NONE while no window manager made it.
xcb_atom_t netActiveWindowAtom(xcb_connection_t* c) {
    static xcb_atom_t known = XCB_NONE;
    if (known == XCB_NONE) {
        static constexpr char name[] = "_NET_ACTIVE_WINDOW";
        Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, /*only_if_exists=*/1, sizeof name - 1, name), nullptr));
        if (atom)
            known = atom->atom;
    }
    return known;
}

// The window in front: _NET_ACTIVE_WINDOW where a window manager publishes it (XCB_NONE
// when it says no window is active), else the input focus. Both asked in one round trip.
xcb_window_t frontWindow(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t netActiveWindow = netActiveWindowAtom(c);
    const bool ewmh = netActiveWindow != XCB_NONE;
    xcb_get_property_cookie_t propertyCookie{};
    if (ewmh)
        propertyCookie = xcb_get_property(c, 0, root, netActiveWindow, XCB_ATOM_WINDOW, 0, 1);
    const xcb_get_input_focus_cookie_t focusCookie = xcb_get_input_focus(c);
    Reply<xcb_get_property_reply_t> property(
        ewmh ? xcb_get_property_reply(c, propertyCookie, nullptr) : nullptr);
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, focusCookie, nullptr));
    if (property && property->type == XCB_ATOM_WINDOW && property->format == 32 &&
        xcb_get_property_value_length(property.get()) >= 4)
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
    return focus ? focus->focus : XCB_NONE;
}

// ---------------------------------------------------------------------------------------
// Pixel layout

// One colour channel of a true-colour pixel: where its bits lie.
struct Channel {
    int shift = 0; // the mask's lowest bit
    int bits = 0;  // how many bits the mask has

    static Channel fromMask(uint32_t mask) {
        Channel c;
        if (mask == 0)
            return c;
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
        return c;
    }

    // The channel at 8 bits: a narrower one repeats its top bits below itself, so that
    // full scale stays full scale (5 bits 11111 give 0xff); a wider one keeps its top 8.
    uint32_t to8(uint32_t pixel) const {
        if (bits >= 8)
            return (pixel >> (shift + bits - 8)) & 0xffu;
        if (bits == 0)
            return 0;
        const uint32_t value = (pixel >> shift) & ((1u << bits) - 1);
        uint32_t wide = 0;
        for (int at = 8 - bits; at > -bits; at -= bits)
            wide |= at >= 0 ? value << at : value >> -at;
        return wide & 0xffu;
    }
};

// How the server lays out the root window's pixels in a Z-pixmap image.
struct PixelLayout {
    int depth = 0;
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool lsbFirst = true; // the image byte order
    Channel red, green, blue;
    bool plainRgb32 = false; // exactly QImage::Format_RGB32 but for the top byte

    // Bytes from one row of an image `width` pixels wide to the next.
    size_t stride(int width) const {
        const size_t bits = size_t(width) * size_t(bitsPerPixel);
        const size_t pad = size_t(scanlinePad);
        return (bits + pad - 1) / pad * pad / 8;
    }
};

// The root visual's layout. Every true-colour visual (TrueColor or DirectColor, any
// depth and masks, either byte order, 8 to 32 bits per pixel) is read; a visual that
// works through a colormap is refused with a clear error rather than wrong pixels.
PixelLayout pixelLayout(xcb_connection_t* c, const xcb_screen_t& screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    PixelLayout layout;
    layout.depth = screen.root_depth;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) {
            layout.bitsPerPixel = it.data->bits_per_pixel;
            layout.scanlinePad = it.data->scanline_pad;
        }
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem && !visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    const bool trueColour = visual && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                       visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
    const int bpp = layout.bitsPerPixel;
    const bool readable = (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
                          layout.scanlinePad >= 8 && layout.scanlinePad % 8 == 0;
    if (!trueColour)
        throw Exception(x11::paletteDisplayMessage());
    if (!readable)
        throw Exception(QStringLiteral("Unsupported screen format: depth %1, %2 bits per pixel")
                            .arg(screen.root_depth)
                            .arg(bpp));
    layout.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    layout.red = Channel::fromMask(visual->red_mask);
    layout.green = Channel::fromMask(visual->green_mask);
    layout.blue = Channel::fromMask(visual->blue_mask);
    const bool hostLsbFirst = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    layout.plainRgb32 = screen.root_depth == 24 && bpp == 32 && layout.scanlinePad == 32 &&
                        visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
                        visual->blue_mask == 0x0000ff && layout.lsbFirst == hostLsbFirst;
    return layout;
}

// One row of pixels with the unused top byte set to 0xff, which QImage::Format_RGB32
// wants (the server leaves it undefined, usually 0).
void copyRowOpaque(const uint32_t* __restrict source, uint32_t* __restrict destination, int width) {
    for (int x = 0; x < width; ++x)
        destination[x] = source[x] | 0xff000000u;
}

#if defined(__SSE2__)
// The same with stores that bypass the cache: a screen-sized picture does not fit in it,
// and streaming spares reading every destination line before it is overwritten.
void streamRowOpaque(const uint32_t* __restrict source, uint32_t* __restrict destination,
                     int width) {
    int x = 0;
    for (; x < width && (reinterpret_cast<uintptr_t>(destination + x) & 15) != 0; ++x)
        destination[x] = source[x] | 0xff000000u;
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + x), _mm_or_si128(pixels, opaque));
    }
    for (; x < width; ++x)
        destination[x] = source[x] | 0xff000000u;
}
constexpr bool kCanStream = true;
#else
void streamRowOpaque(const uint32_t* source, uint32_t* destination, int width) {
    copyRowOpaque(source, destination, width);
}
constexpr bool kCanStream = false;
#endif

// The single copy from the server's 24-bit pixels into the picture, row by row (the
// picture's rows may be longer than the area's when the area leaves the root).
void copyRgb32Pixels(const uint8_t* source, QSize size, QImage& into, QPoint at) {
    const qsizetype destinationStride = into.bytesPerLine();
    uint8_t* destination = into.bits() + at.y() * destinationStride + at.x() * 4;
    const qsizetype sourceStride = qsizetype(size.width()) * 4;
    // Small pictures are better left in the cache for whoever uses them next.
    const bool stream = kCanStream && sourceStride * size.height() >= (qsizetype(4) << 20);
    for (int row = 0; row < size.height(); ++row) {
        const auto* s = reinterpret_cast<const uint32_t*>(source + row * sourceStride);
        auto* d = reinterpret_cast<uint32_t*>(destination + row * destinationStride);
        if (stream)
            streamRowOpaque(s, d, size.width());
        else
            copyRowOpaque(s, d, size.width());
    }
#if defined(__SSE2__)
    if (stream)
        _mm_sfence(); // streamed stores are weakly ordered: finish them before anyone reads
#endif
}

// One server pixel as an opaque RGB32 pixel.
uint32_t toRgb32(uint32_t pixel, const PixelLayout& layout) {
    return 0xff000000u | layout.red.to8(pixel) << 16 | layout.green.to8(pixel) << 8 |
           layout.blue.to8(pixel);
}

// One pixel of `Bytes` bytes in the image byte order.
template <int Bytes, bool LsbFirst> uint32_t readPixel(const uint8_t* p) {
    uint32_t value = 0;
    for (int i = 0; i < Bytes; ++i)
        value = value << 8 | p[LsbFirst ? Bytes - 1 - i : i];
    return value;
}

template <int Bytes, bool LsbFirst>
void convertRows(const uint8_t* source, const PixelLayout& layout, QSize size, QImage& into,
                 QPoint at) {
    const size_t sourceStride = layout.stride(size.width());
    // Pixels of up to 16 bits: each possible value is converted once, up front.
    std::vector<uint32_t> table;
    if constexpr (Bytes <= 2) {
        table.resize(size_t(1) << (Bytes * 8));
        for (uint32_t value = 0; value < table.size(); ++value)
            table[value] = toRgb32(value, layout);
    }
    for (int row = 0; row < size.height(); ++row) {
        const uint8_t* s = source + size_t(row) * sourceStride;
        auto* d = reinterpret_cast<uint32_t*>(into.scanLine(at.y() + row)) + at.x();
        for (int x = 0; x < size.width(); ++x, s += Bytes) {
            const uint32_t pixel = readPixel<Bytes, LsbFirst>(s);
            if constexpr (Bytes <= 2)
                d[x] = table[pixel];
            else
                d[x] = toRgb32(pixel, layout);
        }
    }
}

// The server's pixels over `size` (rows padded as the layout says) into the picture at
// `at`, converted to 8 bits per channel.
void copyPixels(const uint8_t* source, const PixelLayout& layout, QSize size, QImage& into,
                QPoint at) {
    if (layout.plainRgb32)
        return copyRgb32Pixels(source, size, into, at);
    const auto convert = layout.lsbFirst
                             ? std::array{&convertRows<1, true>, &convertRows<2, true>,
                                          &convertRows<3, true>, &convertRows<4, true>}
                             : std::array{&convertRows<1, false>, &convertRows<2, false>,
                                          &convertRows<3, false>, &convertRows<4, false>};
    convert[size_t(layout.bitsPerPixel / 8 - 1)](source, layout, size, into, at);
}

[[noreturn]] void throwGrabError(const Error& error) {
    throw Exception(QStringLiteral("Cannot read the screen (X error %1)")
                        .arg(error ? int(error->error_code) : 0));
}

// ---------------------------------------------------------------------------------------
// MIT-SHM

// One System V shared-memory segment, attached to the X server for as long as it lives.
// Marked for removal as soon as both sides have attached it, so nothing outlives the
// process even after a crash.
class ShmSegment {
public:
    // Null when the system has no segment of that size, or when the server cannot attach
    // it (a remote display, for example: then `serverRefused`).
    static std::unique_ptr<ShmSegment> create(xcb_connection_t* c, size_t size,
                                              bool& serverRefused) {
        std::unique_ptr<ShmSegment> segment(new ShmSegment(c, size));
        serverRefused = segment->m_serverRefused;
        return segment->m_attached ? std::move(segment) : nullptr;
    }

    ~ShmSegment() {
        if (m_attached)
            xcb_shm_detach(m_connection, m_seg);
        if (m_address != reinterpret_cast<void*>(-1))
            shmdt(m_address);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t seg() const { return m_seg; }
    size_t size() const { return m_size; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_address); }
    uint8_t* data() { return static_cast<uint8_t*>(m_address); }

    // Lets the server go now (before the connection closes); the memory stays mapped
    // here until the segment is destroyed.
    void detachNow() {
        if (m_attached)
            xcb_shm_detach(m_connection, m_seg);
        m_attached = false;
    }

private:
    ShmSegment(xcb_connection_t* c, size_t size) : m_connection(c), m_size(size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return;
        m_address = shmat(id, nullptr, 0);
        if (m_address != reinterpret_cast<void*>(-1)) {
            m_seg = xcb_generate_id(c);
            Error error(xcb_request_check(
                c, xcb_shm_attach_checked(c, m_seg, uint32_t(id), /*read_only=*/0)));
            m_attached = !error;
            m_serverRefused = bool(error);
        }
        shmctl(id, IPC_RMID, nullptr);
    }

    xcb_connection_t* m_connection;
    size_t m_size;
    void* m_address = reinterpret_cast<void*>(-1);
    xcb_shm_seg_t m_seg = 0;
    bool m_attached = false;
    bool m_serverRefused = false;
};

// The segment of the last grab, kept for the next one of the same size or smaller (a
// fresh segment costs a page fault per page). Released before Qt closes its connection.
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
// Pictures in shared memory: the grab writes straight into the picture, with no copy.
// A picture's segment goes back to a spare when the last QImage sharing it is gone, so
// that a capture while an earlier picture is still held (by the clipboard, say) finds
// storage that is already in place on both sides.

class PicturePool {
public:
    static PicturePool& instance() {
        // Never destroyed: a picture may outlive every static object of the program.
        static PicturePool* const pool = new PicturePool;
        static const bool registered = [] {
            qAddPostRoutine([] { instance().close(); });
            return true;
        }();
        (void)registered;
        return *pool;
    }

    // Null picture when no segment can be had (the caller then uses ordinary memory).
    QImage take(xcb_connection_t* c, const QSize& size) {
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

    // Makes a spare segment of `bytes` ready, unless two of that size exist already
    // (one in use, the other for the next picture while the first is still held).
    void prepareSpare(xcb_connection_t* c, size_t bytes) {
        if (m_closed)
            return;
        const auto count = std::count_if(m_spare.begin(), m_spare.end(),
                                         [bytes](const auto& s) { return s->size() == bytes; }) +
                           std::count_if(m_inUse.begin(), m_inUse.end(),
                                         [bytes](const auto* s) { return s->size() == bytes; });
        if (count >= 2)
            return;
        if (auto segment = makeWarm(c, bytes))
            keepSpare(std::move(segment));
    }

    // The segment under a picture from take(), or null.
    const ShmSegment* segmentOf(const QImage& picture) const {
        for (const ShmSegment* segment : m_inUse)
            if (segment->data() == picture.constBits())
                return segment;
        return nullptr;
    }

private:
    static void released(void* info) {
        auto* segment = static_cast<ShmSegment*>(info);
        PicturePool& pool = instance();
        std::erase(pool.m_inUse, segment);
        std::unique_ptr<ShmSegment> owned(segment);
        if (!pool.m_closed)
            pool.keepSpare(std::move(owned));
    }

    std::unique_ptr<ShmSegment> takeSpare(size_t bytes) {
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
    void keepSpare(std::unique_ptr<ShmSegment> segment) {
        m_spare.clear();
        m_spare.push_back(std::move(segment));
    }

    // A new segment with every page in place on both sides: written here, and read
    // from the root by the server once (a page first touched during a capture would
    // cost that capture a fault per page).
    static std::unique_ptr<ShmSegment> makeWarm(xcb_connection_t* c, size_t bytes) {
        if (!serverHasShm(c))
            return nullptr;
        bool serverRefused = false;
        std::unique_ptr<ShmSegment> segment = ShmSegment::create(c, bytes, serverRefused);
        if (serverRefused)
            shmCache().available = false;
        if (!segment)
            return nullptr;
#ifdef MADV_POPULATE_WRITE
        // Cheaper than faulting page by page; the writes below still complete the job.
        (void)::madvise(segment->data(), bytes, MADV_POPULATE_WRITE);
#endif
        std::memset(segment->data(), 0, bytes);
        const xcb_screen_t& screen = x11::screen();
        const uint32_t pixels = uint32_t(bytes / 4);
        const uint16_t width = std::min<uint32_t>(screen.width_in_pixels, pixels);
        const uint16_t height = std::min<uint32_t>(screen.height_in_pixels, pixels / width);
        Reply<xcb_shm_get_image_reply_t> warm(
            xcb_shm_get_image_reply(c,
                                    xcb_shm_get_image(c, screen.root, 0, 0, width, height, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg(), 0),
                                    nullptr));
        return segment;
    }

    void close() {
        m_closed = true;
        m_spare.clear();
        for (ShmSegment* segment : m_inUse)
            segment->detachNow();
    }

    std::vector<std::unique_ptr<ShmSegment>> m_spare;
    std::vector<ShmSegment*> m_inUse;
    bool m_closed = false;
};

// Sets the unused top byte of every pixel to 0xff, in place.
void makeOpaque(uint8_t* pixels, size_t bytes) {
    auto* p = reinterpret_cast<uint32_t*>(pixels);
    size_t n = bytes / 4;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; ++i)
        p[i] |= 0xff000000u;
    for (; i + 4 <= n; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(at, _mm_or_si128(_mm_load_si128(at), opaque));
    }
#endif
    for (; i < n; ++i)
        p[i] |= 0xff000000u;
}

enum class Grab { Done, OffRoot };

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
    if (error && error->error_code == XCB_MATCH)
        return Grab::OffRoot;
    if (!reply || reply->size < bytes)
        throwGrabError(error);
    return Grab::Done;
}

// Reads `area` of the root straight into a picture's own segment (see PicturePool).
Grab grabIntoSegment(xcb_connection_t* c, xcb_window_t root, const QRect& area,
                     const ShmSegment& segment) {
    return grabIntoSegment(c, root, area, segment,
                           size_t(area.width()) * size_t(area.height()) * 4);
}

// Reads `area` of the root into `into` at `at`, through MIT-SHM where it works and
// GetImage otherwise. OffRoot when the server refuses because the area leaves the root.
// `into` is written only once the server's pixels are all there.
Grab grabArea(xcb_connection_t* c, xcb_window_t root, const PixelLayout& layout, const QRect& area,
              QImage& into, QPoint at) {
    const size_t bytes = layout.stride(area.width()) * size_t(area.height());
    const auto x = int16_t(area.x());
    const auto y = int16_t(area.y());
    const auto width = uint16_t(area.width());
    const auto height = uint16_t(area.height());
    xcb_generic_error_t* rawError = nullptr;

    if (const ShmSegment* segment = serverHasShm(c) ? shmSegmentFor(c, bytes) : nullptr) {
        if (grabIntoSegment(c, root, area, *segment, bytes) == Grab::OffRoot)
            return Grab::OffRoot;
        copyPixels(segment->data(), layout, area.size(), into, at);
        return Grab::Done;
    }

    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, width, height, ~0u), &rawError));
    const Error error(rawError);
    if (error && error->error_code == XCB_MATCH)
        return Grab::OffRoot;
    if (!reply || size_t(xcb_get_image_data_length(reply.get())) < bytes)
        throwGrabError(error);
    copyPixels(xcb_get_image_data(reply.get()), layout, area.size(), into, at);
    return Grab::Done;
}

// Waits (briefly, by polling the server) until every top-level frame is off the screen.
// Under a reparenting window manager the frame goes only once the manager has seen the
// client's unmap; without one the client is its own frame and goes with the request.
void waitUntilUnmapped(xcb_connection_t* c, const std::vector<xcb_window_t>& frames) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (const xcb_window_t frame : frames) {
        for (;;) {
            xcb_generic_error_t* rawError = nullptr;
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), &rawError));
            Error error(rawError);
            if (!attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED)
                break; // unmapped, or destroyed by the window manager
            if (Clock::now() > deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The clipboard

// An atom's number, asked for once: atoms live as long as the server.
xcb_atom_t clipboardAtom(xcb_connection_t* c) {
    static xcb_atom_t known = XCB_NONE;
    if (known == XCB_NONE) {
        static constexpr char name[] = "CLIPBOARD";
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
        if (atom)
            known = atom->atom;
    }
    return known;
}

// Sees every change of the CLIPBOARD owner (XFixes selection events), on a connection of
// its own: the toolkit reads its own connection's events on another thread.
//
// Asking the server who owns the clipboard right after the program set it is a race: a
// clipboard manager takes CLIPBOARD over as soon as its owner changes, and may already
// have done so. What tells whether the program's set was accepted is the server's
// notification that one of the program's windows became the owner.
class ClipboardWatch {
public:
    // Null where the server has no XFixes or the display cannot be reached again.
    static std::unique_ptr<ClipboardWatch> open(xcb_window_t expectedRoot) {
        // Qt opens its connection on the display that DISPLAY names; so does this one.
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        std::unique_ptr<ClipboardWatch> watch(new ClipboardWatch(c));
        if (xcb_connection_has_error(c))
            return nullptr;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem > 1; ++i)
            xcb_screen_next(&it);
        if (!it.data || it.data->root != expectedRoot)
            return nullptr;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!extension || !extension->present)
            return nullptr;
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        const xcb_atom_t clipboard = clipboardAtom(c);
        if (!version || clipboard == XCB_NONE)
            return nullptr;
        watch->m_notifyType = uint8_t(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        watch->m_clipboard = clipboard;
        Error error(xcb_request_check(c, xcb_xfixes_select_selection_input_checked(
                                             c, it.data->root, clipboard,
                                             XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER)));
        if (error)
            return nullptr;
        return watch;
    }

    ~ClipboardWatch() { xcb_disconnect(m_connection); }
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // Right before a set: forgets every change seen so far.
    void forgetEarlierChanges() {
        changedTo([](xcb_window_t) { return false; });
    }

    // Whether, since forgetEarlierChanges, the owner became a window that `ours` names;
    // empty when this connection has failed. The program's set has been answered on its
    // own connection before this is asked (Qt confirms every set with a round trip), so
    // its notification was sent before the reply to this round trip: no race.
    template <class Predicate> std::optional<bool> changedTo(Predicate ours) {
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        if (!sync)
            return std::nullopt;
        bool seen = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(m_connection)) {
            const Reply<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7f) != m_notifyType)
                continue;
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(raw);
            if (notify->selection == m_clipboard && notify->owner != XCB_NONE &&
                ours(notify->owner))
                seen = true;
        }
        return seen;
    }

private:
    explicit ClipboardWatch(xcb_connection_t* c) : m_connection(c) {}

    xcb_connection_t* m_connection;
    uint8_t m_notifyType = 0;
    xcb_atom_t m_clipboard = XCB_NONE;
};

// ---------------------------------------------------------------------------------------
// The frozen screen in the server: a pixmap holds the picture, and as the background of
// the overlay's window the server shows it (and restores any part of it) by itself. The
// program draws the outline pixels on the window and clears them again; what it reads
// back comes from the pixmap, so it is the frozen picture and never an outline pixel.

// A pixmap of the root's depth, freed with its owner.
class ServerPixmap {
public:
    ServerPixmap(xcb_connection_t* c, QSize size) : m_size(size) {
        const xcb_screen_t& screen = x11::screen();
        m_id = xcb_generate_id(c);
        m_created = xcb_create_pixmap_checked(c, screen.root_depth, m_id, screen.root,
                                              uint16_t(size.width()), uint16_t(size.height()));
    }
    ~ServerPixmap() {
        if (xcb_connection_t* c = x11::connectionOrNull()) {
            if (m_unchecked)
                xcb_discard_reply(c, m_created.sequence);
            xcb_free_pixmap(c, m_id);
            xcb_flush(c);
        }
    }
    ServerPixmap(const ServerPixmap&) = delete;
    ServerPixmap& operator=(const ServerPixmap&) = delete;

    xcb_pixmap_t id() const { return m_id; }
    QSize size() const { return m_size; }

    // Whether the server made it (asks once; a round trip).
    bool made(xcb_connection_t* c) {
        if (m_unchecked) {
            m_unchecked = false;
            m_ok = !Error(xcb_request_check(c, m_created));
        }
        return m_ok;
    }

private:
    xcb_pixmap_t m_id = 0;
    QSize m_size;
    xcb_void_cookie_t m_created{};
    bool m_unchecked = true;
    bool m_ok = false;
};

// A graphics context, freed with its owner.
class ServerGC {
public:
    ServerGC(xcb_connection_t* c, xcb_drawable_t on, uint32_t mask, const uint32_t* values)
        : m_id(xcb_generate_id(c)) {
        xcb_create_gc(c, m_id, on, mask, values);
    }
    ~ServerGC() {
        if (xcb_connection_t* c = x11::connectionOrNull())
            xcb_free_gc(c, m_id);
    }
    ServerGC(const ServerGC&) = delete;
    ServerGC& operator=(const ServerGC&) = delete;
    xcb_gcontext_t id() const { return m_id; }

private:
    xcb_gcontext_t m_id;
};

// The pixel value of an RGB colour on the root's true-colour visual.
uint32_t pixelValue(QRgb colour) {
    const xcb_screen_t& screen = x11::screen();
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen.root_visual)
                continue;
            // Each 8-bit channel scaled to its mask.
            auto channel = [](uint32_t value8, uint32_t mask) -> uint32_t {
                if (!mask)
                    return 0;
                int shift = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                const uint32_t max = mask >> shift;
                return ((value8 * max + 127) / 255) << shift;
            };
            return channel(qRed(colour), v.data->red_mask) |
                   channel(qGreen(colour), v.data->green_mask) |
                   channel(qBlue(colour), v.data->blue_mask);
        }
    }
    return 0;
}

class X11FrozenScreen final : public FrozenScreen {
public:
    // Copies `area` of the screen (windows included) into `pixmap`; the copy runs in the
    // server while the program goes on.
    X11FrozenScreen(std::unique_ptr<ServerPixmap> pixmap, const QRect& area)
        : m_pixmap(std::move(pixmap)) {
        xcb_connection_t* c = x11::connection();
        const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
        ServerGC copyGC(c, m_pixmap->id(), XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
                        values);
        m_copied = xcb_copy_area_checked(c, x11::screen().root, m_pixmap->id(), copyGC.id(),
                                         int16_t(area.x()), int16_t(area.y()), 0, 0,
                                         uint16_t(area.width()), uint16_t(area.height()));
        xcb_flush(c);
    }
    ~X11FrozenScreen() override {
        if (m_unchecked)
            if (xcb_connection_t* c = x11::connectionOrNull())
                xcb_discard_reply(c, m_copied.sequence);
    }

    QSize size() const override { return m_pixmap->size(); }
    const QImage* content() const override { return nullptr; }

    bool showIn(QWindow& window) override {
        xcb_connection_t* c = x11::connection();
        requireCopied(c);
        m_window = xcb_window_t(window.winId());
        const uint32_t background[] = {m_pixmap->id()};
        xcb_change_window_attributes(c, m_window, XCB_CW_BACK_PIXMAP, background);
        const uint32_t red[] = {pixelValue(qRgb(255, 0, 0)), 0};
        const uint32_t white[] = {pixelValue(qRgb(255, 255, 255)), 0};
        constexpr uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES;
        m_red = std::make_unique<ServerGC>(c, m_window, mask, red);
        m_white = std::make_unique<ServerGC>(c, m_window, mask, white);
        xcb_flush(c);
        return true;
    }

    void drawPixels(const std::vector<QPoint>& points, QRgb colour) override {
        if (!m_window || points.empty())
            return;
        xcb_connection_t* c = x11::connection();
        const xcb_gcontext_t gc = (colour & 0xffffff) == 0xff0000 ? m_red->id() : m_white->id();
        const QRect bounds(QPoint(0, 0), size());
        // A few requests of moderate length rather than one that needs BIG-REQUESTS.
        constexpr std::size_t perRequest = 16384;
        std::vector<xcb_point_t> batch;
        batch.reserve(std::min(points.size(), perRequest));
        auto send = [&] {
            if (!batch.empty())
                xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, m_window, gc, uint32_t(batch.size()),
                               batch.data());
            batch.clear();
        };
        for (const QPoint& p : points) {
            if (!bounds.contains(p))
                continue;
            batch.push_back({int16_t(p.x()), int16_t(p.y())});
            if (batch.size() == perRequest)
                send();
        }
        send();
        xcb_flush(c);
    }

    void clearBand(const QRegion& area) override {
        if (!m_window)
            return;
        xcb_connection_t* c = x11::connection();
        const QRect bounds(QPoint(0, 0), size());
        for (const QRect& rect : area) {
            const QRect r = rect & bounds;
            if (!r.isEmpty()) // a width or height of 0 would clear to the window's edge
                xcb_clear_area(c, 0, m_window, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                               uint16_t(r.height()));
        }
        xcb_flush(c);
    }

    QImage readBack(const QRect& rect) override {
        xcb_connection_t* c = x11::connection();
        requireCopied(c);
        QImage pixels;
        if (!rect.isEmpty())
            pixels = PicturePool::instance().take(c, rect.size());
        if (pixels.isNull()) {
            pixels = QImage(rect.size(), QImage::Format_RGB32);
            if (pixels.isNull() && !rect.isEmpty())
                throw EOutOfResources();
        }
        const QRect on = rect & QRect(QPoint(0, 0), size());
        if (on != rect)
            pixels.fill(Qt::black);
        if (on.isEmpty())
            return pixels;
        const ShmSegment* own = PicturePool::instance().segmentOf(pixels);
        if (own && on == rect && grabIntoSegment(c, m_pixmap->id(), rect, *own) == Grab::Done) {
            makeOpaque(pixels.bits(), size_t(pixels.sizeInBytes()));
            return pixels;
        }
        const PixelLayout layout = pixelLayout(c, x11::screen());
        if (grabArea(c, m_pixmap->id(), layout, on, pixels, on.topLeft() - rect.topLeft()) !=
            Grab::Done)
            throw Exception(QStringLiteral("Cannot read the frozen screen"));
        return pixels;
    }

private:
    // Throws when the server could not make the picture (out of memory, say).
    void requireCopied(xcb_connection_t* c) {
        if (m_unchecked) {
            m_unchecked = false;
            const bool made = m_pixmap->made(c);
            const Error error(xcb_request_check(c, m_copied));
            m_ok = made && !error;
        }
        if (!m_ok)
            throw EOutOfResources(QStringLiteral("Cannot freeze the screen: the display server "
                                                 "has no room for the picture"));
    }

    std::unique_ptr<ServerPixmap> m_pixmap;
    xcb_void_cookie_t m_copied{};
    bool m_unchecked = true;
    bool m_ok = false;
    xcb_window_t m_window = 0;
    std::unique_ptr<ServerGC> m_red;
    std::unique_ptr<ServerGC> m_white;
};

// The X11 back end, on the toolkit's own connection.
class X11Screen final : public Screen {
public:
    QString name() const override { return QStringLiteral("x11"); }
    QRect desktopRect() override;
    QRect primaryScreenRect() override;
    std::optional<QRect> activeWindowRect() override;
    void grab(QImage& into, const QRect& area) override;
    QMargins windowFrame(const QWidget& window) override;
    void hideWindows(const std::vector<QWidget*>& windows) override;
    std::function<void()> beginHideWindows(const std::vector<QWidget*>& windows) override;
    QImage newPicture(const QSize& size) override;
    void prepareSpare(const QSize& size) override;
    void clipboardAboutToBeSet() override;
    bool clipboardAccepted() override;
    std::unique_ptr<FrozenScreen> freezeInServer() override;
    void prepareFreeze() override;

private:
    std::unique_ptr<ClipboardWatch> m_clipboardWatch;
    bool m_clipboardWatchTried = false;
    bool m_clipboardSetPending = false;
    // The pixmap prepareFreeze made ready for the next freeze.
    std::unique_ptr<ServerPixmap> m_preparedPixmap;
};

QRect X11Screen::desktopRect() {
    xcb_connection_t* c = x11::connection();
    const xcb_screen_t& screen = x11::screen();
    // Asked each time: RandR may have resized the root since the connection was opened.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, screen.root), nullptr));
    if (!geometry)
        return QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    return QRect(0, 0, geometry->width, geometry->height);
}

QRect X11Screen::primaryScreenRect() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return desktopRect();
    // Qt keeps a screen's top-left corner in device pixels and scales only its size.
    const QRect logical = primary->geometry();
    const qreal ratio = primary->devicePixelRatio();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * ratio).toSize());
}

std::optional<QRect> X11Screen::activeWindowRect() {
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = rootWindow();
    xcb_window_t window = frontWindow(c, root);
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root)
        return std::nullopt;
    // A window manager may go on naming a window that has left the screen (the program's
    // own, withdrawn for the capture, when no other window is left to activate). Neither
    // that nor any other window of the program is what the user wants captured.
    if (ownedByThisProgram(c, window))
        return std::nullopt;

    // Up to the top-level frame; each step asks for the parent and the geometry at once,
    // the first also whether the window is on the screen at all.
    for (bool first = true;; first = false) {
        xcb_get_window_attributes_cookie_t attributesCookie{};
        if (first)
            attributesCookie = xcb_get_window_attributes(c, window);
        const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, window);
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            first ? xcb_get_window_attributes_reply(c, attributesCookie, nullptr) : nullptr);
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!tree || !geometry)
            return std::nullopt; // it closed meanwhile
        if (first && (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE))
            return std::nullopt;
        if (tree->parent != tree->root && tree->parent != XCB_NONE) {
            window = tree->parent;
            continue;
        }
        // The position of a child of the root is already in root coordinates; it names
        // the outer corner of the border, which width and height leave out.
        const int border = geometry->border_width;
        return QRect(geometry->x, geometry->y, geometry->width + 2 * border,
                     geometry->height + 2 * border);
    }
}

void X11Screen::grab(QImage& into, const QRect& area) {
    if (area.isEmpty())
        return;
    if (into.format() != QImage::Format_RGB32 || into.size() != area.size())
        throw Exception(QStringLiteral("grab: the picture must be RGB32 of the area's size"));

    xcb_connection_t* c = x11::connection();
    const xcb_screen_t& screen = x11::screen();
    const PixelLayout layout = pixelLayout(c, screen);

    // The whole area first: it is nearly always on the root, and asking for the root's
    // size beforehand would cost every grab a round trip. (Only an area within X's
    // coordinate range can be; the request's 16-bit fields must not wrap.)
    static constexpr QRect xRange(0, 0, 32767, 32767);
    // A picture of our own shared memory (newPicture) that nothing else shares, on a
    // screen whose pixels are the picture's layout: the server writes them into it
    // directly.
    const ShmSegment* own = layout.plainRgb32 ? PicturePool::instance().segmentOf(into) : nullptr;
    if (own && into.isDetached() && xRange.contains(area) &&
        grabIntoSegment(c, screen.root, area, *own) == Grab::Done) {
        makeOpaque(into.bits(), size_t(into.sizeInBytes()));
        return;
    }
    if (xRange.contains(area) &&
        grabArea(c, screen.root, layout, area, into, QPoint(0, 0)) == Grab::Done)
        return;
    // X refuses a GetImage that leaves the root: take the part on the root, the rest
    // black. The part is read aside first, so that a failure leaves `into` as it was.
    const QRect onRoot = area.intersected(desktopRect());
    QImage part;
    if (!onRoot.isEmpty()) {
        part = QImage(onRoot.size(), QImage::Format_RGB32);
        if (part.isNull())
            throw EOutOfResources();
        if (grabArea(c, screen.root, layout, onRoot, part, QPoint(0, 0)) != Grab::Done)
            throw Exception(QStringLiteral("Cannot read the screen: the screen changed its size"));
    }
    into.fill(Qt::black);
    const QPoint at = onRoot.topLeft() - area.topLeft();
    for (int row = 0; row < part.height(); ++row)
        std::memcpy(into.scanLine(at.y() + row) + at.x() * 4, part.constScanLine(row),
                    size_t(part.width()) * 4);
}

// Asked of the server: the window's frame is its top-level ancestor (a reparenting
// window manager's), whose outer rectangle is compared with the window's own.
QMargins X11Screen::windowFrame(const QWidget& window) {
    xcb_connection_t* c = x11::connection();
    const auto client = xcb_window_t(window.winId());
    const xcb_window_t frame = topLevelOf(c, client);
    if (frame == XCB_NONE || frame == client)
        return {};
    const xcb_window_t root = rootWindow();
    const auto originCookie = xcb_translate_coordinates(c, client, root, 0, 0);
    const auto clientCookie = xcb_get_geometry(c, client);
    const auto frameCookie = xcb_get_geometry(c, frame);
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> inside(xcb_get_geometry_reply(c, clientCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> outside(xcb_get_geometry_reply(c, frameCookie, nullptr));
    if (!origin || !inside || !outside)
        return {};
    const int border = outside->border_width;
    const QRect outer(outside->x, outside->y, outside->width + 2 * border,
                      outside->height + 2 * border);
    const QRect inner(origin->dst_x, origin->dst_y, inside->width, inside->height);
    const qreal ratio = window.devicePixelRatioF();
    auto logical = [ratio](int device) { return int(std::lround(device / ratio)); };
    return QMargins(logical(inner.left() - outer.left()), logical(inner.top() - outer.top()),
                    logical(outer.right() - inner.right()),
                    logical(outer.bottom() - inner.bottom()));
}

void X11Screen::hideWindows(const std::vector<QWidget*>& windows) {
    beginHideWindows(windows)();
}

std::function<void()> X11Screen::beginHideWindows(const std::vector<QWidget*>& windows) {
    xcb_connection_t* c = x11::connectionOrNull();
    // The frames are looked up while the windows are still mapped: a reparenting window
    // manager may destroy a frame as soon as its client goes.
    std::vector<xcb_window_t> frames;
    if (c) {
        for (QWidget* w : windows) {
            if (const xcb_window_t frame = topLevelOf(c, xcb_window_t(w->winId())))
                frames.push_back(frame);
        }
    }
    for (QWidget* w : windows)
        w->hide();
    if (!c)
        return [] {};
    xcb_flush(c);
    return [c, frames] { waitUntilUnmapped(c, frames); };
}

QImage X11Screen::newPicture(const QSize& size) {
    xcb_connection_t* c = x11::connection();
    const xcb_screen_t& screen = x11::screen();
    // Straight from the server only where its pixels are already the picture's layout.
    bool rgb32 = true;
    try {
        rgb32 = pixelLayout(c, screen).plainRgb32;
    } catch (const Exception&) {
        rgb32 = false;
    }
    if (rgb32 && !size.isEmpty()) {
        QImage picture = PicturePool::instance().take(c, size);
        if (!picture.isNull())
            return picture;
    }
    return Screen::newPicture(size);
}

void X11Screen::prepareSpare(const QSize& size) {
    if (size.isEmpty())
        return;
    PicturePool::instance().prepareSpare(x11::connection(),
                                         size_t(size.width()) * size_t(size.height()) * 4);
}

void X11Screen::clipboardAboutToBeSet() {
    if (!m_clipboardWatchTried) {
        m_clipboardWatchTried = true;
        m_clipboardWatch = ClipboardWatch::open(rootWindow());
    }
    if (m_clipboardWatch)
        m_clipboardWatch->forgetEarlierChanges();
    m_clipboardSetPending = true;
}

// Only where the server's pixels are the picture's layout; other layouts are converted
// as they are read, by the picture kept in the program.
std::unique_ptr<FrozenScreen> X11Screen::freezeInServer() {
    xcb_connection_t* c = x11::connection();
    const QRect area = primaryScreenRect();
    const bool rgb32 = pixelLayout(c, x11::screen()).plainRgb32;
    if (!rgb32 || area.isEmpty() || !QRect(0, 0, 32767, 32767).contains(area))
        return Screen::freezeInServer();
    std::unique_ptr<ServerPixmap> pixmap = std::move(m_preparedPixmap);
    if (!pixmap || pixmap->size() != area.size())
        pixmap = std::make_unique<ServerPixmap>(c, area.size());
    return std::make_unique<X11FrozenScreen>(std::move(pixmap), area);
}

void X11Screen::prepareFreeze() {
    xcb_connection_t* c = x11::connection();
    const QRect area = primaryScreenRect();
    if (area.isEmpty() || !QRect(0, 0, 32767, 32767).contains(area))
        return;
    if (m_preparedPixmap && m_preparedPixmap->size() == area.size())
        return;
    m_preparedPixmap.reset();
    auto pixmap = std::make_unique<ServerPixmap>(c, area.size());
    // Touches every page of it in the server now, while the program waits anyway.
    const uint32_t values[] = {0, 0};
    ServerGC fill(c, pixmap->id(), XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    const xcb_rectangle_t all{0, 0, uint16_t(area.width()), uint16_t(area.height())};
    xcb_poly_fill_rectangle(c, pixmap->id(), fill.id(), 1, &all);
    xcb_flush(c);
    m_preparedPixmap = std::move(pixmap);
}

// Qt only remembers that it asked for the selection; the server may have refused (the
// request is ignored when another client took the selection at a later time). A window
// of the program's own became the owner, or it did not.
bool X11Screen::clipboardAccepted() {
    xcb_connection_t* c = x11::connection();
    const bool pending = std::exchange(m_clipboardSetPending, false);
    if (pending && m_clipboardWatch) {
        const std::optional<bool> accepted = m_clipboardWatch->changedTo(
            [c](xcb_window_t owner) { return ownedByThisProgram(c, owner); });
        if (accepted)
            return *accepted;
        m_clipboardWatch.reset();
    }
    // Without XFixes: who owns it now. A clipboard manager that was quick may be
    // mistaken for a refusal here.
    const xcb_atom_t clipboard = clipboardAtom(c);
    if (clipboard == XCB_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    return owner && owner->owner != XCB_NONE && ownedByThisProgram(c, owner->owner);
}

} // namespace

namespace x11 {

std::unique_ptr<Screen> makeScreen() {
    if (!connectionOrNull())
        throw Exception(QStringLiteral("The program does not run on an X11 display"));
    return std::make_unique<X11Screen>();
}

bool displayHasPalette() {
    if (!connectionOrNull())
        return false;
    const xcb_screen_t& screen = x11::screen();
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen.root_visual)
                return v.data->_class == XCB_VISUAL_CLASS_PSEUDO_COLOR ||
                       v.data->_class == XCB_VISUAL_CLASS_GRAY_SCALE;
        }
    }
    return false;
}

QString paletteDisplayMessage() {
    const int depth = connectionOrNull() ? x11::screen().root_depth : 0;
    return QStringLiteral("Unsupported screen format: depth %1 with a palette (only true-colour "
                          "displays are supported)")
        .arg(depth);
}

bool grabUsesSharedMemory() {
    xcb_connection_t* c = x11::connection();
    // A one-pixel segment is enough to learn whether the server can attach ours.
    return serverHasShm(c) && shmSegmentFor(c, 4) != nullptr;
}

} // namespace x11

} // namespace platform
