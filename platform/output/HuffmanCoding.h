#pragma once
// Baseline JPEG's Huffman coding of quantized blocks, as libjpeg's own encoder does it:
// the bits of a band, unstuffed, and the stuffed bytes the file holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared already
#include <cstdlib>

#include <jpeglib.h>

namespace platform::jpeg {

constexpr std::size_t kBlockBytesMax = 256; // a coded block's bits never reach this

// A Huffman table as codes and lengths per symbol (libjpeg's derived table).
struct Codes {
    unsigned int code[256] = {};
    char size[256] = {};
};

// The codes of libjpeg's table; false for a table that is not a valid one.
bool derive(const JHUFF_TBL* table, Codes& codes);

// Growing malloc'd bytes, kept from one encoding to the next (a fresh block would cost a
// page fault for every page written).
struct Bytes {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool failed = false;

    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { std::free(data); }

    // Room for `more` bytes; false (and failed) without memory.
    bool reserve(std::size_t more) {
        if (failed)
            return false;
        if (capacity - size >= more)
            return true;
        const std::size_t wanted = std::max(capacity * 2, size + more + 64 * 1024);
        auto* grown = static_cast<unsigned char*>(std::realloc(data, wanted));
        if (!grown) {
            failed = true;
            return false;
        }
        data = grown;
        capacity = wanted;
        return true;
    }
};

// Coded bits, most significant first, unstuffed: whole bytes, then a tail of fewer than
// eight bits once finished. The caller reserves the room.
class CodeWriter {
public:
    explicit CodeWriter(Bytes& out) : m_out(out) {}
    // `count` <= 27 bits: a code and the value that follows it.
    void put(std::uint32_t bits, int count) {
        m_bits = (m_bits << count) | bits;
        m_count += count;
        if (m_count >= 32) {
            m_count -= 32;
            const std::uint32_t word = std::uint32_t(m_bits >> m_count);
            unsigned char* at = m_out.data + m_out.size;
            at[0] = static_cast<unsigned char>(word >> 24);
            at[1] = static_cast<unsigned char>(word >> 16);
            at[2] = static_cast<unsigned char>(word >> 8);
            at[3] = static_cast<unsigned char>(word);
            m_out.size += 4;
        }
    }
    // The whole bytes written out; the rest, fewer than eight bits, is the tail.
    void finish() {
        while (m_count >= 8) {
            m_count -= 8;
            m_out.data[m_out.size++] = static_cast<unsigned char>(m_bits >> m_count);
        }
        m_bits &= (std::uint64_t(1) << m_count) - 1;
    }
    unsigned int tailBits() const { return unsigned(m_bits); }
    int tailCount() const { return m_count; }

private:
    Bytes& m_out;
    std::uint64_t m_bits = 0; // the low m_count bits are pending
    int m_count = 0;
};

// Bits as the file holds them: a zero byte after every 0xFF. The caller reserves room
// for twice the bytes.
class StuffingWriter {
public:
    explicit StuffingWriter(Bytes& out) : m_out(out) {}
    // Starts with bits already waiting (`count` < 8).
    void preload(unsigned int bits, int count) {
        m_bits = bits & mask(count);
        m_count = count;
    }
    // Fewer than 25 bits.
    void put(unsigned int bits, int count) {
        m_bits = (m_bits << count) | (bits & mask(count));
        m_count += count;
        while (m_count >= 8) {
            m_count -= 8;
            emit(static_cast<unsigned char>(m_bits >> m_count));
        }
        m_bits &= mask(m_count);
    }
    // Whole bytes, at whatever bit the writer stands.
    void putBytes(const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            m_bits = (m_bits << 8) | bytes[i];
            emit(static_cast<unsigned char>(m_bits >> m_count));
        }
        m_bits &= mask(m_count);
    }

private:
    static std::uint64_t mask(int count) { return (std::uint64_t(1) << count) - 1; }
    void emit(unsigned char byte) {
        m_out.data[m_out.size++] = byte;
        if (byte == 0xFF)
            m_out.data[m_out.size++] = 0;
    }

    Bytes& m_out;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

// Codes one block as libjpeg's Huffman encoder does: the DC difference, then the runs of
// zeros and the AC values in zigzag order, ZRL for every 16 zeros, EOB after the last.
void codeBlock(CodeWriter& w, const JCOEF* block, int& lastDc, const Codes& dc, const Codes& ac);

} // namespace platform::jpeg
