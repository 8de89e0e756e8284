// Whether a word can be read without a fault, asked of the memory manager:
// the trap handler reads the faulting instruction and the return address
// with it, the loader every word a fixup reads. A guard page counts as
// unreadable, so that asking never takes a stack's guard away.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel {

inline bool WordReadable(uint32_t adr) {
    for (uint32_t a : {adr, adr + 3}) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) != sizeof info) return false;
        constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                   PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || !(info.Protect & readable) || (info.Protect & PAGE_GUARD)) return false;
    }
    return true;
}

}  // namespace vt::kernel
