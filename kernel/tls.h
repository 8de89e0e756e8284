// The per-thread records of kernel threads, reached through one thread-local slot.
#pragma once
#include <windows.h>

#include "abi/tls.h"

namespace vt::kernel {

extern DWORD tlsIndex;

// The main thread's record, in a static block that the collector scans whole.
union MainTLS {
    abi::TLS record;
    uint8_t block[abi::mainTLSSize];
};
extern MainTLS mainTLS;

void InitTLS();

// The calling thread's record; null in a thread the kernel did not start.
inline abi::TLS* CurrentTLS() { return static_cast<abi::TLS*>(TlsGetValue(tlsIndex)); }

}  // namespace vt::kernel
