// The per-thread records of kernel threads, reached through one thread-local slot.
#pragma once
#include <windows.h>

#include "abi/tls.h"
#include "kernel/kernel.h"

namespace vt::kernel {

// TLS_OUT_OF_INDEXES until InitTLS has the slot.
extern DWORD tlsIndex;

// A thread's record in a block of the size the collector scans as a root
// area: the main thread's is static, a task's lies in its starter's frame.
union ThreadRecordBlock {
    abi::TLS record;
    uint8_t block[abi::mainTLSSize];
};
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

// Makes record the calling thread's own: what a kernel thread does first.
inline void SetThreadRecord(abi::TLS* record) { TlsSetValue(tlsIndex, record); }

}  // namespace vt::kernel
