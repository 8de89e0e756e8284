/*
 * Allocates the thread-local slot behind CurrentTLS and installs the main thread's record.
 */
#include "tls.h"

#include "kernel.h"
#include "trap.h"

namespace vt::kernel {

DWORD tlsIndex;
MainTLS mainTLS;

void InitTLS() {
    tlsIndex = TlsAlloc();
    if (tlsIndex == TLS_OUT_OF_INDEXES) Trap<trap::internalFailure>();
    mainTLS.record.base = static_cast<int32_t>(baseStack);
    // Sets only the calling thread's slot, so the main thread must run this.
    TlsSetValue(tlsIndex, &mainTLS.record);
}

}  // namespace vt::kernel
