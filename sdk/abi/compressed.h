// Compressed numbers, as the reference block and code files store them:
// groups of 7 bits, least significant first; a byte with bit 7 set goes on,
// the first byte with bit 7 clear ends the number and carries a signed
// 7-bit group (-64..63).
#pragma once
#include <cstdint>
#include <vector>

namespace vt::abi {

// nextByte() yields the following byte; a source that has run out yields 0,
// which ends the number. Groups beyond bit 31 are read and dropped.
template <class NextByte>
int32_t readCompressed(NextByte&& nextByte) {
    uint32_t value = 0;
    unsigned shift = 0;
    uint8_t b = nextByte();
    while (b >= 0x80) {
        if (shift < 32) value += static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
        b = nextByte();
    }
    if (shift < 32) {
        int32_t last = static_cast<int32_t>(b & 0x3F) - static_cast<int32_t>(b & 0x40);
        value += static_cast<uint32_t>(last) << shift;
    }
    return static_cast<int32_t>(value);
}

// The shortest encoding of x.
inline void writeCompressed(std::vector<uint8_t>& out, int32_t x) {
    while (x < -64 || x > 63) {
        out.push_back(static_cast<uint8_t>((x & 0x7F) | 0x80));
        x >>= 7;  // arithmetic: the sign travels into the last group
    }
    out.push_back(static_cast<uint8_t>(x & 0x7F));
}

}  // namespace vt::abi
