// Reducers: objects that give memory back when the heap is about to grow
// beyond the physical memory. Each is called at most once per installation.
#include "heap.h"
#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "abi/type.h"
#include "kernel/heap/heap_records.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

extern "C" { Reducer Kernel_reducers; }

namespace {
using ReduceMethod = void(__stdcall*)(Reducer r, int32_t full);
}

extern "C" void __stdcall Kernel_InstallReducer(Reducer r) {
    Enter(listsCS);
    r->next = Kernel_reducers;
    Kernel_reducers = r;
    Leave(listsCS);
}

extern "C" void __stdcall ReduceTry(int32_t a, int32_t b, int32_t) {
    Reducer r = reinterpret_cast<Reducer>(a);
    const void* tag = reinterpret_cast<const void*>(reinterpret_cast<const uint32_t*>(r)[-1]);
    if (uint32_t reduce = abi::methodSlot(tag, decl::Kernel::Reducer_rec_Reduce_slot))
        reinterpret_cast<ReduceMethod>(reduce)(r, b & 0xFF);
}

// Each reducer runs under Try: one that traps does not end the allocation
// that called it, and the next reducer is still called.
void CallReducers(bool full) {
    Enter(listsCS);
    Reducer r = Kernel_reducers;
    Kernel_reducers = nullptr;
    Leave(listsCS);
    while (r) {
        // A reducer may install itself again from Reduce, which rewrites its next.
        Reducer next = r->next;
        Kernel_Try(ReduceTry, reinterpret_cast<int32_t>(r), full, 0);
        r = next;
    }
}

}  // namespace vt::kernel
