/*
 * Sets up the thread-local slot that leads a kernel thread to its record, and fills it for the
 * main thread.
 */
#include "kernel/locks/tls.h"

#include "kernel/locks/parking.h"

#include "kernel/heap/thread_heap.h"
#include "kernel/kernel.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

DWORD tlsIndex = TLS_OUT_OF_INDEXES;
ThreadRecordBlock mainTLS;
Parking mainParking;

void InitTLS() {
    mainTLS.record.base = static_cast<int32_t>(baseStack);
    mainTLS.parking = &mainParking;
    DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) Trap<trap::internalFailure>();
    TlsSetValue(slot, &mainTLS.record);
    // Set only once the slot holds the main record, because from here on CurrentTLS reads the slot
    // instead of falling back on mainTLS.
    tlsIndex = slot;
    InitHeapSlot();
    AttachThreadHeap();
}

abi::TLS& ThreadRecord() {
    abi::TLS* record = CurrentTLS();
    if (!record) Trap<trap::badArgument>();
    return *record;
}

}  // namespace vt::kernel
