// The reference block: a module's debug information, read with compressed numbers.
//   source position:  d (0x01..0xFB), p          code offset += d, position += p
//   procedure:        0xFC, end offset, name     (the first is the body, "$$")
//   variable:         mode, form, [descriptor if form is structured], offset, name
//   end:              0x00
#pragma once
#include <cstdint>

#include "../include/veltrane/source_pos.h"
#include "compressed.h"

namespace vt::abi {

namespace ref {
constexpr uint8_t end = 0x00;
constexpr uint8_t maxPositionStep = 0xFB;
constexpr uint8_t procedure = 0xFC;
constexpr uint8_t valueVariable = 0xFD;
constexpr uint8_t reserved = 0xFE;
constexpr uint8_t referenceVariable = 0xFF;
constexpr char bodyName[] = "$$";

// A source position: file index and line (source_pos.h).
constexpr int32_t position(uint32_t file, uint32_t line) { return static_cast<int32_t>(file << VT_POS_LINE_BITS | line); }
constexpr uint8_t sourceFile = VT_POS_FILE_ENTRY;  // under the body: a source file's name, its index as offset
static_assert(sourceFile == reserved);
}  // namespace ref

// Basic type codes, in reference-block form bytes and in ObjDesc::typ.
// 5, 7, 8 and 10 are this system's own choice for types the
// boot image does not use.
enum BasicType : uint32_t {
    basicBool = 1,
    basicChar8 = 2,
    basicChar16 = 3,
    basicInt8 = 4,
    basicInt16 = 5,
    basicInt32 = 6,
    basicReal32 = 7,
    basicReal64 = 8,
    basicSet = 9,
    basicInt64 = 10,
    basicAnyRecord = 11,  // untyped record by reference: its tag follows its address
    basicAnyPointer = 12,
    basicPointer = 13,
    basicProcedure = 14,
    basicStructured = 16,  // a descriptor address follows
};

// The source position of code offset codePos: the position the steps have
// reached at the first step that passes codePos, or -1 when the block
// ends before. The totals wrap as 32-bit words do: a block's numbers may
// add up past the range of an integer, and the position is the sum modulo
// 2^32. The reader r yields the block's bytes: Peek() the next, Next() it
// and past it, SkipName() past a name and its 0.
template <class Reader>
int32_t sourcePos(Reader& r, int32_t codePos) {
    uint32_t pos = 0, ad = 0;
    auto number = [&r] { return readCompressed([&r] { return r.Next(); }); };
    for (uint8_t b; (b = r.Peek()) != ref::end;) {
        r.Next();
        if (b <= ref::maxPositionStep) {
            ad += b;
            int32_t d = number();
            if (static_cast<int32_t>(ad) > codePos) return static_cast<int32_t>(pos);
            pos += static_cast<uint32_t>(d);
        } else if (b == ref::procedure) {
            number();
            r.SkipName();
        } else {
            if (r.Next() == basicStructured)
                for (int i = 0; i < 4; ++i) r.Next();
            number();
            r.SkipName();
        }
    }
    return -1;
}

}  // namespace vt::abi
