#include "platform/output/JpegImage.h"

#include "platform/core/Exceptions.h"
#include "platform/output/BandedJpeg.h"
#include "platform/output/Files.h"

#include <QSysInfo>
#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared already
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

namespace platform {

namespace {

// Format_RGB32 keeps each pixel as the 32-bit word 0xffRRGGBB: B, G, R, X in memory on a
// little-endian machine, X, R, G, B on a big-endian one. libjpeg-turbo reads either
// layout as it is, so the picture is never copied into a 24-bit buffer.
constexpr J_COLOR_SPACE kRgb32Layout =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr int kRgb32Bytes = 4;

constexpr int kQuality = 90;

// Rows handed to libjpeg per call: as many as it takes in at once with 2x2 sampling.
constexpr int kRowBatch = 16;

// libjpeg reports an error by calling error_exit, which must not return. Ours keeps the
// library's text for the error and jumps back into compress(), so that the error becomes
// EJPEG outside libjpeg's C frames.
struct ErrorJump {
    jpeg_error_mgr pub; // first: libjpeg sees only this part
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorJump*>(cinfo->err);
    error->text[0] = '\0';
    (*cinfo->err->format_message)(cinfo, error->text);
    std::longjmp(error->jump, 1);
}

// Warnings and traces would otherwise be printed on stderr.
void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

// The encoded bytes collect in one malloc'd block that grows by doubling; it is handed
// to the image as it is, so the bytes are never copied once encoded.
struct MemoryDestination {
    jpeg_destination_mgr pub; // first: libjpeg sees only this part
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;

    ~MemoryDestination() { std::free(buffer); }

    static MemoryDestination& of(j_compress_ptr cinfo) {
        return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
    }
    std::size_t size() const { return capacity - pub.free_in_buffer; }
};

// The output block of the last encoding, kept for the next one: a new block would cost
// a page fault for every page the encoder writes.
// Used by the encodings ahead of a save too, on their own threads.
class SpareBlock {
public:
    ~SpareBlock() { std::free(m_data); }
    static SpareBlock& instance() {
        static SpareBlock spare;
        return spare;
    }
    bool holds(std::size_t capacity) const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_data && m_capacity >= capacity;
    }
    // The kept block when it holds `capacity` bytes at least (and its size), else null.
    unsigned char* take(std::size_t& capacity) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_data || m_capacity < capacity)
            return nullptr;
        capacity = m_capacity;
        return std::exchange(m_data, nullptr);
    }
    // Keeps the larger of the kept block and `data`.
    void give(unsigned char* data, std::size_t capacity) noexcept {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_data && m_capacity >= capacity) {
            std::free(data);
            return;
        }
        std::free(m_data);
        m_data = data;
        m_capacity = capacity;
    }

private:
    mutable std::mutex m_mutex;
    unsigned char* m_data = nullptr;
    std::size_t m_capacity = 0;
};

void startBuffer(j_compress_ptr cinfo) {
    MemoryDestination& dest = MemoryDestination::of(cinfo);
    dest.buffer = SpareBlock::instance().take(dest.capacity);
    if (!dest.buffer)
        dest.buffer = static_cast<unsigned char*>(std::malloc(dest.capacity));
    if (!dest.buffer)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest.pub.next_output_byte = dest.buffer;
    dest.pub.free_in_buffer = dest.capacity;
}

boolean growBuffer(j_compress_ptr cinfo) {
    MemoryDestination& dest = MemoryDestination::of(cinfo);
    const std::size_t used = dest.capacity; // libjpeg asks only when the block is full
    const std::size_t capacity = used * 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(dest.buffer, capacity));
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest.buffer = grown;
    dest.capacity = capacity;
    dest.pub.next_output_byte = grown + used;
    dest.pub.free_in_buffer = capacity - used;
    return TRUE;
}

void finishBuffer(j_compress_ptr) {}

// Everything one encoding owns. It lives in the C++ frame that calls compress(), so a
// jump back from libjpeg never skips a destructor, and the compressor is destroyed on
// every path.
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorJump error{};
    MemoryDestination destination{};

    Compressor() {
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = jumpBack;
        error.pub.emit_message = ignoreMessage;
        error.pub.output_message = ignoreOutput;
        destination.pub.init_destination = startBuffer;
        destination.pub.empty_output_buffer = growBuffer;
        destination.pub.term_destination = finishBuffer;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// The encoder's settings, the same for every file (and for each band of one).
void configure(jpeg_compress_struct& cinfo, JDIMENSION width, JDIMENSION height) {
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = kRgb32Bytes;
    cinfo.in_color_space = kRgb32Layout;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    // The defaults already say all of this; it is pinned because every file must come
    // out the same, byte for byte: YCbCr 2x2/1x1/1x1, standard Huffman tables, no
    // smoothing, no restarts, JFIF 1.01 with aspect ratio 1:1, no Adobe marker.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.optimize_coding = FALSE;
    cinfo.arith_code = FALSE;
    cinfo.smoothing_factor = 0;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
}

// The part inside libjpeg's reach: false when libjpeg reported an error (its message
// code is in c.error). Only trivially destructible locals live here.
bool compress(Compressor& c, const QImage& picture) {
    jpeg_compress_struct& cinfo = c.cinfo;
    if (setjmp(c.error.jump))
        return false;

    jpeg_create_compress(&cinfo);
    cinfo.dest = &c.destination.pub;
    configure(cinfo, static_cast<JDIMENSION>(picture.width()),
              static_cast<JDIMENSION>(picture.height()));

    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[kRowBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) // top row first; libjpeg only reads them
            rows[i] = const_cast<JSAMPROW>(picture.constScanLine(static_cast<int>(first + i)));
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

void JpegBlockRelease::operator()(unsigned char* p) const noexcept {
    SpareBlock::instance().give(p, capacity);
}

namespace {

// The encoding started ahead of its save, and which picture it encodes: the same
// storage, unchanged (a change gives a picture a new key).
struct AheadEncoding {
    qint64 key = 0;
    const uchar* pixels = nullptr;
    std::future<JpegEncoding> result;
};

AheadEncoding& ahead() {
    // The spare block outlives the encoding's result, which gives its block back to it.
    (void)SpareBlock::instance();
    static AheadEncoding encoding;
    return encoding;
}

JpegEncoding encode(const QImage& image);

} // namespace

void TJPEGImage::Assign(const QImage& picture) {
    m_picture = picture;
    m_data.reset();
    m_size = 0;
    m_ahead = {};
    AheadEncoding& a = ahead();
    if (a.result.valid() && !picture.isNull() && a.key == picture.cacheKey() &&
        a.pixels == picture.constBits()) {
        m_ahead = std::move(a.result);
        a = AheadEncoding{};
    }
}

namespace {

// The one thread that encodes ahead of the saves, for the program's life: a thread of its
// own per capture would cost its start every time, and the memory such a thread leaves
// behind as it ends would be drawn on by the program's next large allocations, beyond
// the limits the system sets them.
class AheadThread {
public:
    static AheadThread& instance() {
        (void)SpareBlock::instance(); // outlives the thread's encodings
        static AheadThread thread;
        return thread;
    }
    ~AheadThread() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    AheadThread(const AheadThread&) = delete;
    AheadThread& operator=(const AheadThread&) = delete;

    // Null when there is no thread to be had.
    std::future<JpegEncoding> start(const QImage& picture) {
        if (!m_thread.joinable())
            return {};
        std::packaged_task<JpegEncoding()> task([shared = picture]() mutable {
            // The thread's share of the picture goes as soon as the encoding is done.
            const QImage picture = std::exchange(shared, QImage());
            return encode(picture);
        });
        std::future<JpegEncoding> result = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_task = std::move(task); // one not yet begun is nobody's any more
        }
        m_wake.notify_one();
        return result;
    }

private:
    AheadThread() {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            // No thread: every save encodes for itself, as it always could.
        }
    }
    void run() {
        for (;;) {
            std::packaged_task<JpegEncoding()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_task.valid(); });
                if (m_stop)
                    return;
                task = std::move(m_task);
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::packaged_task<JpegEncoding()> m_task;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

void encodeAhead(const QImage& picture) {
    AheadEncoding& a = ahead();
    a = AheadEncoding{}; // an encoding nobody took is dropped
    if (picture.isNull())
        return;
    a.result = AheadThread::instance().start(picture);
    if (!a.result.valid())
        return;
    a.key = picture.cacheKey();
    a.pixels = picture.constBits();
}

void TJPEGImage::SaveToFile(const QString& fileName) {
    if (m_picture.isNull())
        return; // no picture, no file
    // The file is started before the work of encoding, so that a folder or a name that
    // cannot take it is reported first. It gets its name only once all its bytes are
    // written; if anything fails on the way, nothing appears under the name.
    NewFile file = NewFile::create(fileName);
    if (!m_data && m_ahead.valid())
        Take(m_ahead.get());
    if (!m_data)
        Compress();
    file.write(m_data.get(), m_size);
    file.publish(fileName);
}

namespace {

// Room for about four bits a pixel to begin with: most captures never need to grow it,
// and pages not written to cost no memory.
std::size_t firstCapacity(const QSize& size) {
    return std::max<std::size_t>(64 * 1024, std::size_t(size.width()) * size.height() / 2);
}

} // namespace

namespace {

// The block for a banded encoding's bytes: the kept one when it is large enough.
unsigned char* bandedBlock(std::size_t& capacity) {
    if (unsigned char* kept = SpareBlock::instance().take(capacity))
        return kept;
    return static_cast<unsigned char*>(std::malloc(capacity));
}

JpegEncoding encode(const QImage& image) {
    const QImage picture = image.format() == QImage::Format_RGB32
                               ? image
                               : image.convertToFormat(QImage::Format_RGB32);
    JpegEncoding result;
    jpeg::BandedResult banded;
    if (!picture.isNull() &&
        jpeg::encodeInBands(picture.constBits(), picture.width(), picture.height(),
                            std::size_t(picture.bytesPerLine()), configure, bandedBlock, banded)) {
        result.size = banded.size;
        result.data.reset(banded.data);
        result.data.get_deleter().capacity = banded.capacity;
        return result;
    }
    Compressor c;
    c.destination.capacity = firstCapacity(picture.size());
    if (!compress(c, picture)) {
        result.failed = true;
        result.messageCode = c.error.pub.msg_code;
        result.reason = trimReason(QString::fromLatin1(c.error.text));
        return result;
    }
    result.size = c.destination.size();
    result.data.reset(std::exchange(c.destination.buffer, nullptr));
    result.data.get_deleter().capacity = c.destination.capacity;
    return result;
}

} // namespace

void TJPEGImage::Compress() {
    Take(encode(m_picture));
}

void TJPEGImage::Take(JpegEncoding encoding) {
    if (encoding.failed)
        throw EJPEG(encoding.messageCode, encoding.reason);
    m_size = encoding.size;
    m_data = std::move(encoding.data);
}

void prepareJpegEncoder(const QSize& size) {
    (void)AheadThread::instance(); // started now rather than at the first capture
    jpeg::startBandWorkers(configure);
    if (size.isEmpty() || SpareBlock::instance().holds(firstCapacity(size)))
        return; // a save has run already: its block is kept, and libjpeg has run
    // libjpeg's first run, on a picture as wide as the screen (its work memory depends on
    // the width only) and tall enough to give every thread of the bands one: their first
    // use and their memory too.
    QImage bands(size.width(), std::min(size.height(), 16 * kRowBatch), QImage::Format_RGB32);
    if (!bands.isNull()) {
        bands.fill(Qt::black);
        (void)encode(bands);
    }
    // The output block with every page written once now: a page's first write is what
    // costs. Not zeros: the compiler may leave those to calloc, which writes no page.
    // (Without memory, the first save does the same work itself.)
    const std::size_t capacity = firstCapacity(size);
    if (auto* block = static_cast<unsigned char*>(std::malloc(capacity))) {
        std::memset(block, 0xFF, capacity);
        SpareBlock::instance().give(block, capacity);
    }
}

} // namespace platform
