// The tag of a record in the heap, the word before it, and the methods that
// compiled code calls through it.
#pragma once
#include <cstdint>

#include "abi/heap.h"
#include "abi/type.h"

namespace vt::kernel {

// The record's type descriptor: its tag without the mark and array bits.
inline const void* RecordTag(const void* rec) {
    return reinterpret_cast<const void*>(static_cast<const uint32_t*>(rec)[-1] & ~abi::tagBit::flags);
}

// The address in method slot k of the record's type; 0 for an abstract method.
inline uint32_t RecordMethod(const void* rec, int k) { return abi::methodSlot(RecordTag(rec), k); }

}  // namespace vt::kernel
