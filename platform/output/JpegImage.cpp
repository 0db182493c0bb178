#include "platform/output/JpegImage.h"

#include "platform/core/Exceptions.h"
#include "platform/output/Files.h"

#include <QSysInfo>
#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared already
#include <cstdlib>
#include <cstring>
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
class SpareBlock {
public:
    ~SpareBlock() { std::free(m_data); }
    static SpareBlock& instance() {
        static SpareBlock spare;
        return spare;
    }
    bool holds(std::size_t capacity) const { return m_data && m_capacity >= capacity; }
    // The kept block when it holds `capacity` bytes at least (and its size), else null.
    unsigned char* take(std::size_t& capacity) {
        if (!m_data || m_capacity < capacity)
            return nullptr;
        capacity = m_capacity;
        return std::exchange(m_data, nullptr);
    }
    // Keeps the larger of the kept block and `data`.
    void give(unsigned char* data, std::size_t capacity) noexcept {
        if (m_data && m_capacity >= capacity) {
            std::free(data);
            return;
        }
        std::free(m_data);
        m_data = data;
        m_capacity = capacity;
    }

private:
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

// The part inside libjpeg's reach: false when libjpeg reported an error (its message
// code is in c.error). Only trivially destructible locals live here.
bool compress(Compressor& c, const QImage& picture) {
    jpeg_compress_struct& cinfo = c.cinfo;
    if (setjmp(c.error.jump))
        return false;

    jpeg_create_compress(&cinfo);
    cinfo.dest = &c.destination.pub;
    cinfo.image_width = static_cast<JDIMENSION>(picture.width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.height());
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

void TJPEGImage::Assign(const QImage& picture) {
    m_picture = picture;
    m_data.reset();
    m_size = 0;
}

void TJPEGImage::SaveToFile(const QString& fileName) {
    if (m_picture.isNull())
        return; // no picture, no file
    // The file is started before the work of encoding, so that a folder or a name that
    // cannot take it is reported first. It gets its name only once all its bytes are
    // written; if anything fails on the way, nothing appears under the name.
    NewFile file = NewFile::create(fileName);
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

void TJPEGImage::Compress() {
    const QImage picture = m_picture.format() == QImage::Format_RGB32
                               ? m_picture
                               : m_picture.convertToFormat(QImage::Format_RGB32);
    Compressor c;
    c.destination.capacity = firstCapacity(picture.size());
    if (!compress(c, picture))
        throw EJPEG(c.error.pub.msg_code, trimReason(QString::fromLatin1(c.error.text)));
    m_size = c.destination.size();
    m_data.reset(std::exchange(c.destination.buffer, nullptr));
    m_data.get_deleter().capacity = c.destination.capacity;
}

void prepareJpegEncoder(const QSize& size) {
    if (size.isEmpty() || SpareBlock::instance().holds(firstCapacity(size)))
        return; // a save has run already: its block is kept, and libjpeg has run
    // One band as wide as the pictures: libjpeg's work memory depends on the width only.
    QImage band(size.width(), kRowBatch, QImage::Format_RGB32);
    if (band.isNull())
        return;
    band.fill(Qt::black);
    Compressor c;
    c.destination.capacity = firstCapacity(size);
    if (!compress(c, band))
        return; // nothing is lost: the first save does the same work itself
    // Every page of the block written once now: a page's first write is what costs.
    std::memset(c.destination.buffer, 0, c.destination.capacity);
    SpareBlock::instance().give(std::exchange(c.destination.buffer, nullptr),
                                c.destination.capacity);
}

} // namespace platform
