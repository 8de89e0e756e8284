// The record types that KernelTests declares for the heap tests, and what
// their methods saw.
#pragma once
#include <cstdint>

#include "KernelTests_decl.h"
#include "kernel/heap/heap_records.h"

namespace vt::tests {

struct CountingReducerRec {
    kernel::ReducerRec base;
    int32_t calls;
    int32_t full;
};

extern int lastReleaseCalls;
extern kernel::Interface lastReleaseReceiver;
extern int noteInits;  // Note.Init calls

inline int32_t TypeArg(const abi::RecordType& t) { return static_cast<int32_t>(reinterpret_cast<uint32_t>(&t)); }

}  // namespace vt::tests
