// The shared layouts compile on the host too (their static_asserts check
// every offset of the binary interface); here the compressed numbers.
#include <gtest/gtest.h>

#include <vector>

#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/heap.h"
#include "abi/module.h"
#include "abi/refblock.h"
#include "abi/tls.h"
#include "abi/type.h"

using namespace vt::abi;

namespace {

int32_t Read(std::vector<uint8_t> bytes, size_t* used = nullptr) {
    size_t i = 0;
    int32_t v = readCompressed([&]() -> uint8_t { return i < bytes.size() ? bytes[i++] : 0; });
    if (used) *used = i;
    return v;
}

}  // namespace

TEST(CompressedNumbers, Decoding) {
    struct {
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {
        {{0x05}, 5},         {{0x3F}, 63},          {{0x40}, -64},       {{0x7F}, -1},
        {{0x80, 0x01}, 128}, {{0xFF, 0x7F}, -1},    {{0xBF, 0x00}, 63},  {{0x00}, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x08}, INT32_MIN}, {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, INT32_MAX},
    };
    for (auto& c : cases) EXPECT_EQ(Read(c.bytes), c.value);
}

TEST(CompressedNumbers, AnEndedSourceEndsTheNumber) {
    size_t used;
    EXPECT_EQ(Read({0x81}, &used), 1);
    EXPECT_EQ(used, 1u);
    // Groups beyond 32 bits are read and dropped, never shifted out of range.
    std::vector<uint8_t> longNumber(12, 0x81);
    longNumber.push_back(0x00);
    Read(longNumber, &used);
    EXPECT_EQ(used, longNumber.size());
}

TEST(CompressedNumbers, WritingIsTheShortestEncodingThatReadsBack) {
    for (int32_t v : {0, 1, 63, 64, -64, -65, 127, 128, -1, 1000000, -1000000, INT32_MAX, INT32_MIN}) {
        std::vector<uint8_t> out;
        writeCompressed(out, v);
        size_t used;
        EXPECT_EQ(Read(out, &used), v);
        EXPECT_EQ(used, out.size());
    }
    std::vector<uint8_t> out;
    writeCompressed(out, 63);
    EXPECT_EQ(out, std::vector<uint8_t>{0x3F});
    out.clear();
    writeCompressed(out, 64);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC0, 0x00}));
}

TEST(Layouts, IdEncodings) {
    EXPECT_EQ(makeObjId(5, Visibility::readOnly, Mode::variable), 5u * 256 + 2 * 16 + 3);
    uint32_t id = makeTypeId(12, 3, TypeForm::record, 2);
    EXPECT_EQ(typeForm(id), TypeForm::record);
    EXPECT_EQ(typeAttr(id), 2u);
    EXPECT_EQ(typeLevel(id), 3u);
    EXPECT_EQ(typeNameOffset(id), 12u);
    EXPECT_EQ(moduleDescSize(6), 108u);   // "Kernel" and its terminator: 7 bytes, padded to 8
    EXPECT_EQ(moduleDescSize(255), 356u);  // a name that fills the field
}
