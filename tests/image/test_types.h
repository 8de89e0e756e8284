// The record types that KernelTests declares for the heap tests, and what
// their methods saw.
#pragma once
#include <windows.h>

#include <cstdint>

#include "KernelTests_decl.h"
#include "kernel/heap/heap_records.h"

namespace vt::tests {

struct CountingReducerRec {
    kernel::ReducerRec base;
    int32_t calls;
    int32_t full;
};

struct NodeRec {
    NodeRec* a;
    NodeRec* b;
    int32_t value;
    int32_t sum;
};

struct NotedRec {
    int32_t id;
    int32_t action;
    NotedRec* next;
};
namespace noted {
constexpr int32_t note = 0, rescue = 1, halt = 2;
}

// The ids that Noted finalizers saw, in order.
constexpr int notedLogSize = 100000;
extern volatile LONG notedCount;
extern int32_t notedLog[notedLogSize];
void ForgetNoted();

extern int lastReleaseCalls;
extern kernel::Interface lastReleaseReceiver;
extern int noteInits;  // Note.Init calls

inline int32_t TypeArg(const abi::RecordType& t) { return static_cast<int32_t>(reinterpret_cast<uint32_t>(&t)); }

inline NodeRec* NewNode() {
    return reinterpret_cast<NodeRec*>(Kernel_NewRec(TypeArg(KernelTests_Node_rec_desc)));
}
inline NotedRec* NewNoted(int32_t id, int32_t action = noted::note) {
    auto* n = reinterpret_cast<NotedRec*>(Kernel_NewRec(TypeArg(KernelTests_Noted_rec_desc)));
    if (n) {
        n->id = id;
        n->action = action;
    }
    return n;
}

}  // namespace vt::tests

