// Memory for loaded modules, outside the collected heap, and the heap's
// exported counters.
#include "heap.h"
#include "kernel/heap/heap_records.h"

namespace vt::kernel {

namespace {
void* CommitFresh(int32_t size) {
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}
}  // namespace

extern "C" void __stdcall Kernel_AllocModMem(int32_t descSize, int32_t modSize, int32_t* descAdr, int32_t* modAdr) {
    void* desc = CommitFresh(descSize);
    *descAdr = reinterpret_cast<int32_t>(desc);
    if (!desc) {
        *modAdr = 0;
        return;
    }
    void* mod = CommitFresh(modSize);
    *modAdr = reinterpret_cast<int32_t>(mod);
    if (!mod) {
        VirtualFree(desc, 0, MEM_RELEASE);
        *descAdr = 0;
        return;
    }
    used += descSize + modSize;
}

extern "C" void __stdcall Kernel_DeallocModMem(int32_t descSize, int32_t modSize, int32_t descAdr, int32_t modAdr) {
    used -= descSize + modSize;
    VirtualFree(reinterpret_cast<void*>(descAdr), 0, MEM_RELEASE);
    VirtualFree(reinterpret_cast<void*>(modAdr), 0, MEM_RELEASE);
}

// The addresses stay reserved, so a stale call into an unloaded module traps.
extern "C" void __stdcall Kernel_InvalModMem(int32_t modSize, int32_t modAdr) {
    used -= modSize;
    VirtualFree(reinterpret_cast<void*>(modAdr), static_cast<SIZE_T>(modSize), MEM_DECOMMIT);
}

extern "C" bool __stdcall Kernel_IsReadable(int32_t from, int32_t to) {
    return IsBadReadPtr(reinterpret_cast<const void*>(from), static_cast<UINT_PTR>(to - from)) == 0;
}

extern "C" int32_t __stdcall Kernel_Allocated() { return AllocatedSum(); }
extern "C" int32_t __stdcall Kernel_Used() { return used; }
extern "C" int32_t __stdcall Kernel_Root() { return reinterpret_cast<int32_t>(root); }

}  // namespace vt::kernel
