#include "platform/output/HuffmanCoding.h"

namespace platform::jpeg {

namespace {

// The zigzag order: the k-th coefficient coded is block[kNatural[k]].
constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The number of bits of a coefficient's magnitude (JPEG's category).
inline int category(unsigned int magnitude) {
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

} // namespace

bool derive(const JHUFF_TBL* table, Codes& codes) {
    if (!table)
        return false;
    // Codes of each length, shortest first, counting up (JPEG's canonical codes).
    unsigned int code = 0;
    int p = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table->bits[length]; ++i, ++p) {
            if (p >= 256)
                return false;
            codes.code[table->huffval[p]] = code++;
            codes.size[table->huffval[p]] = char(length);
        }
        code <<= 1;
    }
    return true;
}

void codeBlock(CodeWriter& w, const JCOEF* block, int& lastDc, const Codes& dc, const Codes& ac) {
    int value = block[0] - lastDc;
    lastDc = block[0];
    int bits = category(unsigned(value < 0 ? -value : value));
    // A negative value is sent as its ones' complement in `bits` bits.
    std::uint32_t sent = std::uint32_t(value < 0 ? value - 1 : value) & ((1u << bits) - 1);
    w.put((dc.code[bits] << bits) | sent, dc.size[bits] + bits);

    int ordered[64];
    std::uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k) {
        ordered[k] = block[kNatural[k]];
        nonzero |= std::uint64_t(ordered[k] != 0) << k;
    }
    int k = 0;
    while (nonzero) {
        const int next = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = next - k - 1;
        k = next;
        for (; run > 15; run -= 16)
            w.put(ac.code[0xF0], ac.size[0xF0]);
        value = ordered[next];
        bits = category(unsigned(value < 0 ? -value : value));
        sent = std::uint32_t(value < 0 ? value - 1 : value) & ((1u << bits) - 1);
        const int symbol = (run << 4) + bits;
        w.put((ac.code[symbol] << bits) | sent, ac.size[symbol] + bits);
    }
    if (k != 63)
        w.put(ac.code[0], ac.size[0]);
}

} // namespace platform::jpeg
