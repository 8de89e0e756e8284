// The header of heap objects and the array header that follows an array's tag.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../include/veltrane/elem_codes.h"

namespace vt::abi {

// The word before every heap object. Records: the descriptor address.
// Arrays: the element descriptor address plus arrayBit. markBit is set
// during marking.
namespace tagBit {
constexpr uint32_t mark = 1;
constexpr uint32_t array = 2;
constexpr uint32_t flags = mark | array;
}  // namespace tagBit

#if UINTPTR_MAX == 0xFFFFFFFFu
// The type descriptor of a record in the heap: its tag without the flags.
inline const void* recordTag(const void* rec) {
    return reinterpret_cast<const void*>(static_cast<const uint32_t*>(rec)[-1] & ~tagBit::flags);
}
#endif

// Bit 0 of NewRec's argument: the record type holds interface pointers.
// Bit 0 of a record descriptor passed to NewArr as element type: the same.
constexpr uint32_t holdsInterfacePointers = 1;

struct ArrayHeader {
    uint32_t last;    // address of the last element
    uint32_t actual;  // mark phase scan cursor, 0 after allocation
    uint32_t first;   // address of the first element
    int32_t len[1];   // one length per dimension, written by compiled code
};

static_assert(offsetof(ArrayHeader, last) == 0);
static_assert(offsetof(ArrayHeader, actual) == 4);
static_assert(offsetof(ArrayHeader, first) == 8);
static_assert(offsetof(ArrayHeader, len) == 12);

constexpr uint32_t arrayHeaderSize(uint32_t nofdim) { return 12 + 4 * nofdim; }

// NewArr's element type codes.
#define VT_ELEM_CODE(NAME, Name, code) elem##Name = (code),
enum ElemCode : int32_t { VT_ELEM_CODES(VT_ELEM_CODE) };
#undef VT_ELEM_CODE

}  // namespace vt::abi
