// The per-thread records of kernel threads, reached through one thread-local slot.
#pragma once
#include <windows.h>

#include "abi/tls.h"
#include "kernel/kernel.h"

namespace vt::kernel {

// TLS_OUT_OF_INDEXES until InitTLS has the slot.
extern DWORD tlsIndex;

// A thread's record in a block of the size the collector scans as a root
// area: the main thread's is static, a task's lies in its starter's frame,
// a borrowed one is the trap handler's stand-in. Behind the record lie the
// kernel's own words, which tell whether the thread may be stopped where it
// is (kernel/locks/spans.h). Only the thread itself writes them; a thread
// that has it suspended reads them.
struct ThreadRecordBlock {
    abi::TLS record;
    // Kernel locks held or waited for, spin words held, other tasks' node
    // locks held; what a c-lock holds for module code is not counted.
    volatile LONG inside;
    // Waits that hold nothing and may be stopped: a sleep, a busy node lock, a closed gate.
    volatile LONG parked;
    // Where the thread parks while it waits (kernel/locks/parking.h); null
    // for a thread that is not to park, or once its task's node is gone.
    struct Parking* parking;
    // The task's node while its thread runs; null in the main thread and
    // once the node is gone.
    struct TaskNode* node;
};
static_assert(sizeof(ThreadRecordBlock) == abi::mainTLSSize);
extern ThreadRecordBlock mainTLS;

void InitTLS();

inline bool HaveThreadSlot() { return tlsIndex != TLS_OUT_OF_INDEXES; }

// The calling thread's record; null in a thread the kernel did not start.
// Until the slot exists the main thread's record is its static block, so
// that a trap early in start-up finds it (and no one else's slot is read).
inline abi::TLS* CurrentTLS() {
    if (!HaveThreadSlot()) return GetCurrentThreadId() == mainThreadId ? &mainTLS.record : nullptr;
    return static_cast<abi::TLS*>(TlsGetValue(tlsIndex));
}

// The record of a kernel thread. A thread the kernel did not start has none
// and is refused with trap 20 rather than left to fault on the empty slot.
abi::TLS& ThreadRecord();

// The block of the calling thread's record; null in a thread without one.
inline ThreadRecordBlock* CurrentBlock() { return reinterpret_cast<ThreadRecordBlock*>(CurrentTLS()); }

// Makes record, the record of a ThreadRecordBlock, the calling thread's own:
// what a kernel thread does first.
inline void SetThreadRecord(abi::TLS* record) { TlsSetValue(tlsIndex, record); }

}  // namespace vt::kernel
