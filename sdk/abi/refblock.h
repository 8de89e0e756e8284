// The reference block: a module's debug information, read with compressed numbers.
//   source position:  d (0x01..0xFB), p          code offset += d, position += p
//   procedure:        0xFC, end offset, name     (the first is the body, "$$")
//   variable:         mode, form, [descriptor if form is structured], offset, name
//   end:              0x00
#pragma once
#include <cstdint>

#include "../include/veltrane/source_pos.h"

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

}  // namespace vt::abi
