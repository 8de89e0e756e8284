// 32-bit words as code files, COFF objects and the blocks built for them
// hold them: little-endian, at any byte offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::sdk {

// The word at b[at..at+4), which the caller has made sure lies inside b.
inline uint32_t readWord(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline void writeWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void appendWord(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    writeWord(b, b.size() - 4, v);
}

}  // namespace vt::sdk
