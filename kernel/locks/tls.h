// The per-thread records of kernel threads, reached through one thread-local slot.
#pragma once
#include <windows.h>

#include "abi/tls.h"

namespace vt::kernel {

extern DWORD tlsIndex;

// A thread's record in a block of the size the collector scans as a root
// area: the main thread's is static, a task's lies in its starter's frame.
union ThreadRecordBlock {
    abi::TLS record;
    uint8_t block[abi::mainTLSSize];
};
extern ThreadRecordBlock mainTLS;

void InitTLS();

// The calling thread's record; null in a thread the kernel did not start.
inline abi::TLS* CurrentTLS() { return static_cast<abi::TLS*>(TlsGetValue(tlsIndex)); }

// The record of a kernel thread. A thread the kernel did not start has none
// and is refused with trap 20 rather than left to fault on the empty slot.
abi::TLS& ThreadRecord();

// Makes record the calling thread's own: what a kernel thread does first.
inline void SetThreadRecord(abi::TLS* record) { TlsSetValue(tlsIndex, record); }

}  // namespace vt::kernel
