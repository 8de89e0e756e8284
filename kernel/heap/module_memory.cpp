// Memory for loaded modules, outside the collected heap, and the heap's
// exported counters. The blocks come page by page from the module reserve
// (module_reserve.h); each pair has a record (module_memory.h) whose number
// its pages carry, so that an address leads to its blocks without a walk.
#include "kernel/heap/module_memory.h"

#include "heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/heap/module_reserve.h"
#include "kernel/locks/locks.h"

namespace vt::kernel {

namespace {

ModuleBlocks* records;  // reserved for maxModuleBlocks, committed up to committedRecords
int32_t recordCount, committedRecords;

// A free record below recordCount, else a new one; null when the table is full.
ModuleBlocks* FreeRecord() {
    for (int32_t i = 0; i < recordCount; ++i)
        if (records[i].desc == 0) return &records[i];
    if (!records) {
        records = static_cast<ModuleBlocks*>(VirtualAlloc(nullptr, maxModuleBlocks * sizeof(ModuleBlocks), MEM_RESERVE, PAGE_NOACCESS));
        if (!records) return nullptr;
    }
    if (recordCount == maxModuleBlocks) return nullptr;
    if (recordCount == committedRecords) {
        int32_t more = static_cast<int32_t>(modulePage / sizeof(ModuleBlocks));
        if (more > maxModuleBlocks - committedRecords) more = maxModuleBlocks - committedRecords;
        if (!VirtualAlloc(records + committedRecords, more * sizeof(ModuleBlocks), MEM_COMMIT, PAGE_READWRITE)) return nullptr;
        committedRecords += more;
    }
    return &records[recordCount++];
}

uint16_t HolderOf(const ModuleBlocks* b) { return static_cast<uint16_t>(b - records + 1); }

bool Takeable(int32_t size) { return size > 0; }

}  // namespace

ModuleBlockTable ModuleBlockRecords() { return {records, recordCount}; }

ModuleBlocks* ModuleBlocksAt(uint32_t adr) {
    uint16_t h = ModulePageHolder(adr);
    return h ? &records[h - 1] : nullptr;
}

void GiveBackModuleBlocks(ModuleBlocks& b) {
    GiveModulePages(b.desc, b.descSize);
    GiveModulePages(b.mod, b.modSize);
    b = {};
}

extern "C" void __stdcall Kernel_AllocModMem(int32_t descSize, int32_t modSize, int32_t* descAdr, int32_t* modAdr) {
    *descAdr = *modAdr = 0;
    if (!Takeable(descSize) || !Takeable(modSize)) return;
    EnterModCS();
    if (ModuleBlocks* b = FreeRecord()) {
        uint32_t desc = TakeModulePages(static_cast<uint32_t>(descSize), HolderOf(b));
        uint32_t mod = desc ? TakeModulePages(static_cast<uint32_t>(modSize), HolderOf(b)) : 0;
        if (mod) {
            *b = {desc, static_cast<uint32_t>(descSize), mod, static_cast<uint32_t>(modSize), descSize + modSize, true, false, 0, false, 0};
            *descAdr = static_cast<int32_t>(desc);
            *modAdr = static_cast<int32_t>(mod);
            used += descSize + modSize;
        } else if (desc) {
            GiveModulePages(desc, static_cast<uint32_t>(descSize));
        }
    }
    LeaveModCS();
}

// The sizes are the caller's, as AllocModMem was given them; the pages are
// the record's. Addresses that AllocModMem did not hand out change nothing.
extern "C" void __stdcall Kernel_DeallocModMem(int32_t descSize, int32_t modSize, int32_t descAdr, int32_t modAdr) {
    EnterModCS();
    ModuleBlocks* b = ModuleBlocksAt(static_cast<uint32_t>(descAdr));
    if (b && b->desc == static_cast<uint32_t>(descAdr) && b->mod == static_cast<uint32_t>(modAdr)) {
        used -= descSize + modSize;
        GiveBackModuleBlocks(*b);
    }
    LeaveModCS();
}

// The addresses stay reserved, so a stale call into an unloaded module
// traps. Only pages of a module block that AllocModMem handed out are
// decommitted.
extern "C" void __stdcall Kernel_InvalModMem(int32_t modSize, int32_t modAdr) {
    EnterModCS();
    ModuleBlocks* b = ModuleBlocksAt(static_cast<uint32_t>(modAdr));
    uint32_t from = static_cast<uint32_t>(modAdr);
    if (b && b->modCommitted && modSize > 0 && from - b->mod < b->modSize && static_cast<uint32_t>(modSize) <= b->mod + b->modSize - from) {
        used -= modSize;
        b->counted -= modSize;
        b->modCommitted = false;
        VirtualFree(reinterpret_cast<void*>(from), static_cast<SIZE_T>(modSize), MEM_DECOMMIT);
    }
    LeaveModCS();
}

extern "C" bool __stdcall Kernel_IsReadable(int32_t from, int32_t to) {
    return IsBadReadPtr(reinterpret_cast<const void*>(from), static_cast<UINT_PTR>(to - from)) == 0;
}

extern "C" int32_t __stdcall Kernel_Allocated() { return AllocatedSum(); }
extern "C" int32_t __stdcall Kernel_Used() { return used; }
extern "C" int32_t __stdcall Kernel_Root() { return reinterpret_cast<int32_t>(root); }

}  // namespace vt::kernel
