#include "kernel/locks/tls.h"

#include "kernel/kernel.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

DWORD tlsIndex;
ThreadRecordBlock mainTLS;

void InitTLS() {
    tlsIndex = TlsAlloc();
    if (tlsIndex == TLS_OUT_OF_INDEXES) Trap<trap::internalFailure>();
    mainTLS.record.base = static_cast<int32_t>(baseStack);
    SetThreadRecord(&mainTLS.record);
}

abi::TLS& ThreadRecord() {
    abi::TLS* record = CurrentTLS();
    if (!record) Trap<trap::badArgument>();
    return *record;
}

}  // namespace vt::kernel
