#include "platform/output/BandedJpeg.h"

#include "platform/output/BandWorkers.h"
#include "platform/output/HuffmanCoding.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <jerror.h>

// libjpeg's entropy encoder as its modules see it (jpegint.h, which is not installed;
// the same since libjpeg 6). A band's compressor hands its blocks to us instead of
// coding them.
struct jpeg_entropy_encoder {
    void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
    boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* MCU_data);
    void (*finish_pass)(j_compress_ptr cinfo);
};

namespace platform::jpeg {

namespace {

constexpr int kRowBatch = 16;       // one row of 2x2-sampled MCUs
constexpr int kMaxBlocksInMcu = 10; // libjpeg's own limit (C_MAX_BLOCKS_IN_MCU)
constexpr int kMaxComponents = 4;   // in one scan

// The scan's layout as libjpeg set it up: which component each block of an MCU is of,
// and that component's tables.
struct Scan {
    int blocksInMcu = 0;
    int component[kMaxBlocksInMcu] = {}; // the index within the scan
    int components = 0;
    Codes dc[kMaxComponents], ac[kMaxComponents];
};

bool readScan(const jpeg_compress_struct& cinfo, Scan& scan) {
    if (cinfo.blocks_in_MCU > kMaxBlocksInMcu || cinfo.comps_in_scan > kMaxComponents ||
        cinfo.arith_code || cinfo.restart_interval || cinfo.restart_in_rows)
        return false;
    scan.blocksInMcu = cinfo.blocks_in_MCU;
    scan.components = cinfo.comps_in_scan;
    for (int b = 0; b < scan.blocksInMcu; ++b)
        scan.component[b] = cinfo.MCU_membership[b];
    for (int ci = 0; ci < scan.components; ++ci) {
        const jpeg_component_info* c = cinfo.cur_comp_info[ci];
        if (!derive(cinfo.dc_huff_tbl_ptrs[c->dc_tbl_no], scan.dc[ci]) ||
            !derive(cinfo.ac_huff_tbl_ptrs[c->ac_tbl_no], scan.ac[ci]))
            return false;
    }
    return true;
}

// One band of MCU rows: its first MCU's blocks kept aside (their DC values are coded
// against the band before, known only once that band is done), the rest coded.
struct Band {
    int firstRow = 0, rows = 0; // in pixels
    Scan scan;
    JCOEF first[kMaxBlocksInMcu][64] = {};
    bool haveFirst = false;
    int lastDc[kMaxComponents] = {}; // the band's last DC of each component
    Bytes body;                      // the rest, unstuffed
    int bodyTail = 0, bodyTailCount = 0;
    Bytes prefix; // the first MCU, coded against the band before
    int prefixTail = 0, prefixTailCount = 0;
    std::size_t bits = 0; // prefix and body
    Bytes out;            // the band's share of the file's bytes, stuffed
    bool ok = false;
};

struct BandError {
    jpeg_error_mgr pub; // first: libjpeg sees only this part
    std::jmp_buf jump;
};

[[noreturn]] void bandErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<BandError*>(cinfo->err)->jump, 1);
}
void quietMessage(j_common_ptr, int) {}
void quietOutput(j_common_ptr) {}

// libjpeg's errors jump back to the band's setjmp; its warnings go unsaid.
void quietErrors(jpeg_compress_struct& cinfo, BandError& error) {
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = bandErrorExit;
    error.pub.emit_message = quietMessage;
    error.pub.output_message = quietOutput;
}

// Where a compressor writes its headers: kept for the whole picture's, let go as they
// come for a band's, which nobody wants.
struct HeaderSink {
    jpeg_destination_mgr pub; // first
    bool keep = false;
    JOCTET buffer[8192];
};
void sinkStart(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<HeaderSink*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}
boolean sinkFull(j_compress_ptr cinfo) {
    if (reinterpret_cast<HeaderSink*>(cinfo->dest)->keep)
        ERREXIT(cinfo, JERR_BUFFER_SIZE); // far larger than any header of ours
    sinkStart(cinfo);
    return TRUE;
}
void sinkEnd(j_compress_ptr) {}

std::unique_ptr<HeaderSink> newSink(bool keep) {
    auto sink = std::make_unique<HeaderSink>();
    sink->keep = keep;
    sink->pub.init_destination = sinkStart;
    sink->pub.empty_output_buffer = sinkFull;
    sink->pub.term_destination = sinkEnd;
    return sink;
}

// The blocks of each MCU, as libjpeg hands them to its entropy encoder.
struct BandCoder {
    Band* band;
    CodeWriter writer;
    int dc[kMaxComponents] = {};
};

boolean takeMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    auto& coder = *static_cast<BandCoder*>(cinfo->client_data);
    Band& band = *coder.band;
    const Scan& scan = band.scan;
    if (!band.haveFirst) {
        band.haveFirst = true;
        for (int b = 0; b < scan.blocksInMcu; ++b) {
            std::memcpy(band.first[b], mcu[b][0], sizeof band.first[b]);
            const int ci = scan.component[b];
            coder.dc[ci] = mcu[b][0][0]; // the body is coded against the last of each
        }
        return TRUE;
    }
    if (!band.body.reserve(kBlockBytesMax * std::size_t(scan.blocksInMcu)))
        return TRUE; // failed: the band is dropped at its end
    for (int b = 0; b < scan.blocksInMcu; ++b) {
        const int ci = scan.component[b];
        codeBlock(coder.writer, mcu[b][0], coder.dc[ci], scan.dc[ci], scan.ac[ci]);
    }
    return TRUE;
}

// Trivially destructible locals only: libjpeg may jump out of any call here.
bool compressBand(jpeg_compress_struct& cinfo, BandError& error, HeaderSink& discard,
                  BandCoder& coder, const std::uint8_t* pixels, int width, std::size_t stride,
                  Configure configure) {
    Band& band = *coder.band;
    if (setjmp(error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &discard.pub;
    configure(cinfo, JDIMENSION(width), JDIMENSION(band.rows));
    jpeg_start_compress(&cinfo, FALSE);
    if (!readScan(cinfo, band.scan))
        return false;
    cinfo.client_data = &coder;
    cinfo.entropy->encode_mcu = takeMcu;
    JSAMPROW rows[kRowBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION at = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, cinfo.image_height - at);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(pixels + (std::size_t(band.firstRow) + at + i) * stride);
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    return true;
}

// The blocks of one band and the coding of all but its first MCU.
void runBand(Band& band, const std::uint8_t* pixels, int width, std::size_t stride,
             Configure configure) {
    band.ok = false;
    band.haveFirst = false;
    band.body.size = 0;
    band.body.failed = false;
    jpeg_compress_struct cinfo{};
    BandError error{};
    quietErrors(cinfo, error);
    const std::unique_ptr<HeaderSink> discard = newSink(false);
    BandCoder coder{&band, CodeWriter(band.body), {}};
    const bool done = compressBand(cinfo, error, *discard, coder, pixels, width, stride, configure);
    jpeg_destroy_compress(&cinfo);
    if (!done || !band.haveFirst || band.body.failed)
        return;
    for (int ci = 0; ci < band.scan.components; ++ci)
        band.lastDc[ci] = coder.dc[ci];
    coder.writer.finish();
    band.bodyTail = int(coder.writer.tailBits());
    band.bodyTailCount = coder.writer.tailCount();
    band.ok = true;
}

// The band's first MCU, coded against the DC values the band before ended with.
bool codePrefix(Band& band, const int* dcBefore) {
    band.prefix.size = 0;
    band.prefix.failed = false;
    if (!band.prefix.reserve(kBlockBytesMax * kMaxBlocksInMcu))
        return false;
    CodeWriter w(band.prefix);
    int dc[kMaxComponents];
    std::copy(dcBefore, dcBefore + kMaxComponents, dc);
    for (int b = 0; b < band.scan.blocksInMcu; ++b) {
        const int ci = band.scan.component[b];
        codeBlock(w, band.first[b], dc[ci], band.scan.dc[ci], band.scan.ac[ci]);
    }
    w.finish();
    band.prefixTail = int(w.tailBits());
    band.prefixTailCount = w.tailCount();
    band.bits = (band.prefix.size + band.body.size) * 8 + std::size_t(band.prefixTailCount) +
                std::size_t(band.bodyTailCount);
    return true;
}

// The last `count` (< 8) bits of a band's coded bits: its body's, which is always longer.
unsigned int lastBits(const Band& band, int count) {
    const std::uint64_t last =
        band.body.size ? std::uint64_t(band.body.data[band.body.size - 1]) : 0;
    const std::uint64_t joined = (last << band.bodyTailCount) | unsigned(band.bodyTail);
    return unsigned(joined & ((std::uint64_t(1) << count) - 1));
}

// The band's share of the file: it starts with the bits of the band before that share
// its first byte, and leaves those of its own last byte that are not whole for the next.
// The last band pads its last byte with ones, as libjpeg does.
bool stuffBand(Band& band, unsigned int carried, int carriedCount, bool last) {
    band.out.size = 0;
    band.out.failed = false;
    // Every byte may double, with room for the carried and the padding bits.
    if (!band.out.reserve(2 * (band.prefix.size + band.body.size) + 16))
        return false;
    StuffingWriter w(band.out);
    w.preload(carried, carriedCount);
    w.putBytes(band.prefix.data, band.prefix.size);
    w.put(unsigned(band.prefixTail), band.prefixTailCount);
    w.putBytes(band.body.data, band.body.size);
    w.put(unsigned(band.bodyTail), band.bodyTailCount);
    if (last)
        w.put(0x7F, 7);
    return true;
}

// The headers of the whole picture, as libjpeg writes them before the entropy-coded data.
bool headerOf(jpeg_compress_struct& cinfo, BandError& error, HeaderSink& sink, int width,
              int height, Configure configure, std::size_t& size) {
    if (setjmp(error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &sink.pub;
    configure(cinfo, JDIMENSION(width), JDIMENSION(height));
    jpeg_start_compress(&cinfo, TRUE);
    // No rows: the frame and scan headers are written on the first call, then nothing.
    JSAMPROW none[1] = {nullptr};
    jpeg_write_scanlines(&cinfo, none, 0);
    size = sizeof sink.buffer - sink.pub.free_in_buffer;
    return true;
}

bool header(int width, int height, Configure configure, std::unique_ptr<HeaderSink>& sink,
            std::size_t& size) {
    jpeg_compress_struct cinfo{};
    BandError error{};
    quietErrors(cinfo, error);
    sink = newSink(true);
    const bool done = headerOf(cinfo, error, *sink, width, height, configure, size);
    jpeg_destroy_compress(&cinfo);
    return done;
}

// The bands' state, kept between encodings for its memory; one encoding at a time holds
// it and the workers.
struct Slots {
    std::mutex mutex;
    std::vector<std::unique_ptr<Band>> bands;
};
Slots& slots() {
    static Slots* s = new Slots; // never destroyed, for the same reason as the workers
    return *s;
}

std::atomic<bool> g_started{false};
std::atomic<std::size_t> g_banded{0};

} // namespace

namespace {

bool encodeBanded(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                  Configure configure, Allocate allocate, BandedResult& result) {
    BandWorkers& workers = BandWorkers::instance();
    // Two MCU rows a band at least, three MCUs a row: each band's body (all but its first
    // MCU) then has more bits than the next band's first byte takes from it.
    const int mcuRows = (height + kRowBatch - 1) / kRowBatch;
    const int bandCount = std::min(workers.count() + 1, mcuRows / 2);
    if (bandCount < 2 || width < 2 * kRowBatch + 1)
        return false;

    // Another encoding holds the workers: this one goes in one pass, as ever.
    std::unique_lock<std::mutex> held(slots().mutex, std::try_to_lock);
    if (!held.owns_lock())
        return false;
    try {
        std::vector<std::unique_ptr<Band>>& bands = slots().bands;
        std::unique_ptr<HeaderSink> sink;
        std::size_t headerSize = 0;
        bool headerDone = false;
        std::atomic<bool> failed{false};

        // No exception may leave a task: it runs on a worker thread.
        const std::function<void(int)> blocks = [&](int i) {
            try {
                if (i == bandCount) {
                    headerDone = header(width, height, configure, sink, headerSize);
                    return;
                }
                Band& band = *bands[std::size_t(i)];
                runBand(band, pixels, width, stride, configure);
                if (!band.ok)
                    failed = true;
            } catch (...) {
                failed = true;
            }
        };
        const std::function<void(int)> stuff = [&](int i) {
            Band& band = *bands[std::size_t(i)];
            unsigned int carried = 0;
            int carriedCount = 0;
            if (i > 0) {
                // The bits before this band that do not fill a byte.
                std::size_t before = 0;
                for (int k = 0; k < i; ++k)
                    before += bands[std::size_t(k)]->bits;
                carriedCount = int(before % 8);
                carried = lastBits(*bands[std::size_t(i - 1)], carriedCount);
            }
            if (!stuffBand(band, carried, carriedCount, i == bandCount - 1))
                failed = true; // no memory
        };

        while (int(bands.size()) < bandCount)
            bands.push_back(std::make_unique<Band>());
        // The MCU rows shared out evenly: two at least each.
        for (int i = 0; i < bandCount; ++i) {
            const int first = i * mcuRows / bandCount * kRowBatch;
            const int end = std::min(height, (i + 1) * mcuRows / bandCount * kRowBatch);
            bands[std::size_t(i)]->firstRow = first;
            bands[std::size_t(i)]->rows = end - first;
        }
        workers.run(bandCount + 1, blocks);
        if (failed || !headerDone)
            return false;
        int dc[kMaxComponents] = {};
        for (int i = 0; i < bandCount; ++i) {
            Band& band = *bands[std::size_t(i)];
            if (!codePrefix(band, dc))
                return false;
            std::copy(band.lastDc, band.lastDc + kMaxComponents, dc);
        }
        workers.run(bandCount, stuff);
        if (failed)
            return false;

        std::size_t total = headerSize + 2;
        for (int i = 0; i < bandCount; ++i)
            total += bands[std::size_t(i)]->out.size;
        std::size_t capacity = total;
        unsigned char* data = allocate(capacity);
        if (!data)
            return false;
        unsigned char* at = data;
        std::memcpy(at, sink->buffer, headerSize);
        at += headerSize;
        for (int i = 0; i < bandCount; ++i) {
            const Band& band = *bands[std::size_t(i)];
            std::memcpy(at, band.out.data, band.out.size);
            at += band.out.size;
        }
        *at++ = 0xFF; // EOI
        *at++ = JPEG_EOI;
        result.data = data;
        result.size = total;
        result.capacity = capacity;
        return true;
    } catch (...) {
        return false; // no memory for the bands' state: one pass
    }
}

// One pass of libjpeg into memory, for the check below. Trivially destructible locals.
bool onePass(jpeg_compress_struct& cinfo, BandError& error, const std::uint8_t* pixels, int width,
             int height, Configure configure, unsigned char** out, unsigned long* size) {
    if (setjmp(error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    configure(cinfo, JDIMENSION(width), JDIMENSION(height));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(cinfo.next_scanline) * 4 *
                                                         std::size_t(width));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

unsigned char* mallocBlock(std::size_t& capacity) {
    return static_cast<unsigned char*>(std::malloc(capacity));
}

// Whether this libjpeg hands its blocks over as the bands expect: a small picture of
// three bands, fine detail and flat parts, in bands and in one pass. The bands reach into
// libjpeg's modules, so a libjpeg built otherwise writes every file in one pass.
bool bandsAgreeWithOnePass(Configure configure) {
    constexpr int width = 61, height = 96;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::uint32_t state = 2027;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + std::size_t(x)) * 4];
            state = state * 1664525u + 1013904223u;
            const bool detailed = (x / 16 + y / 16) % 2 == 0;
            p[0] = std::uint8_t(detailed ? state >> 24 : x * 4);
            p[1] = std::uint8_t(detailed ? state >> 16 : y * 2);
            p[2] = std::uint8_t(detailed ? state >> 8 : 200);
            p[3] = 0xFF;
        }
    BandedResult banded;
    if (!encodeBanded(pixels.data(), width, height, std::size_t(width) * 4, configure, mallocBlock,
                      banded))
        return false;
    const std::unique_ptr<unsigned char, decltype(&std::free)> bandedBytes(banded.data, &std::free);
    jpeg_compress_struct cinfo{};
    BandError error{};
    quietErrors(cinfo, error);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool done = onePass(cinfo, error, pixels.data(), width, height, configure, &out, &size);
    jpeg_destroy_compress(&cinfo);
    const std::unique_ptr<unsigned char, decltype(&std::free)> oneBytes(out, &std::free);
    return done && size == banded.size && std::memcmp(out, banded.data, size) == 0;
}

} // namespace

bool encodeInBands(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                   Configure configure, Allocate allocate, BandedResult& result) {
    if (!g_started.load(std::memory_order_acquire) ||
        !encodeBanded(pixels, width, height, stride, configure, allocate, result))
        return false;
    g_banded.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void startBandWorkers(Configure configure) {
#if defined(LIBJPEG_TURBO_VERSION_NUMBER)
    static std::once_flag once;
    std::call_once(once, [configure] {
        (void)BandWorkers::instance();
        (void)slots();
        g_started.store(bandsAgreeWithOnePass(configure), std::memory_order_release);
    });
#else
    (void)configure; // another libjpeg: its modules may not be as the bands expect
#endif
}

std::size_t bandedEncodings() {
    return g_banded.load(std::memory_order_relaxed);
}

} // namespace platform::jpeg
