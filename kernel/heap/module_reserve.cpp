// Regions of module address space, handed out page by page (module_reserve.h).
//
// The regions' table and their holder maps live in memory of their own,
// outside the image: the scan for references into unloaded modules reads
// the image's data, and the table's addresses must not count as references.
#include "kernel/heap/module_reserve.h"

#include <windows.h>

namespace vt::kernel {

namespace {

// A region holds this much unless one block needs more. 16 MiB keeps the
// number of regions small (at most 128 fill the process's 2 GiB).
constexpr uint32_t regionBytes = 16u << 20;
constexpr uint32_t reserveUnit = 64u << 10;  // the platform's allocation granularity
constexpr int maxRegions = 256;

struct Region {
    uint32_t base;
    uint32_t pages;
    uint16_t* holder;  // one entry per page
};

struct Regions {
    volatile LONG count;
    uint32_t low, high;  // the span of all regions
    Region region[maxRegions];
};

Regions* regions;

const Region* RegionOf(uint32_t adr) {
    if (!regions) return nullptr;
    for (LONG i = 0; i < regions->count; ++i) {
        const Region& r = regions->region[i];
        if (adr - r.base < r.pages * modulePage) return &r;
    }
    return nullptr;
}

Region* AddRegion(uint32_t pages) {
    if (!regions) {
        regions = static_cast<Regions*>(VirtualAlloc(nullptr, sizeof(Regions), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!regions) return nullptr;
    }
    if (regions->count == maxRegions) return nullptr;
    uint32_t bytes = (pages * modulePage + reserveUnit - 1) / reserveUnit * reserveUnit;
    if (bytes < regionBytes) bytes = regionBytes;
    void* base = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!base) return nullptr;
    auto* holder = static_cast<uint16_t*>(VirtualAlloc(nullptr, bytes / modulePage * sizeof(uint16_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!holder) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    Region& r = regions->region[regions->count];
    r = {reinterpret_cast<uint32_t>(base), bytes / modulePage, holder};
    if (regions->count == 0 || r.base < regions->low) regions->low = r.base;
    if (r.base + bytes > regions->high) regions->high = r.base + bytes;
    MemoryBarrier();
    InterlockedIncrement(&regions->count);
    return &r;
}

// The first page of the first run of n free pages in r, or r.pages.
uint32_t FreeRun(const Region& r, uint32_t n) {
    uint32_t run = 0;
    for (uint32_t p = 0; p < r.pages; ++p) {
        run = r.holder[p] ? 0 : run + 1;
        if (run == n) return p + 1 - n;
    }
    return r.pages;
}

}  // namespace

uint32_t TakeModulePages(uint32_t bytes, uint16_t holder) {
    if (bytes == 0 || bytes > 0x7FFF0000u || holder == 0) return 0;
    uint32_t n = ModulePages(bytes);
    Region* r = nullptr;
    uint32_t first = 0;
    for (LONG i = 0; regions && i < regions->count && !r; ++i) {
        first = FreeRun(regions->region[i], n);
        if (first < regions->region[i].pages) r = &regions->region[i];
    }
    if (!r) {
        r = AddRegion(n);
        first = 0;
        if (!r) return 0;
    }
    uint32_t adr = r->base + first * modulePage;
    // Pages that were given back were decommitted: committed again they come zeroed.
    if (!VirtualAlloc(reinterpret_cast<void*>(adr), n * modulePage, MEM_COMMIT, PAGE_EXECUTE_READWRITE)) return 0;
    for (uint32_t p = first; p < first + n; ++p) r->holder[p] = holder;
    return adr;
}

void GiveModulePages(uint32_t adr, uint32_t bytes) {
    const Region* r = RegionOf(adr);
    if (!r || adr % modulePage != 0) return;
    uint32_t first = (adr - r->base) / modulePage, n = ModulePages(bytes);
    if (n > r->pages - first) n = r->pages - first;
    VirtualFree(reinterpret_cast<void*>(adr), n * modulePage, MEM_DECOMMIT);
    for (uint32_t p = first; p < first + n; ++p) r->holder[p] = 0;
}

uint16_t ModulePageHolder(uint32_t adr) {
    const Region* r = RegionOf(adr);
    return r ? r->holder[(adr - r->base) / modulePage] : 0;
}

ReserveSpan ModuleReserveSpan() {
    if (!regions || regions->count == 0) return {0, 0};
    return {regions->low, regions->high - regions->low};
}

}  // namespace vt::kernel
