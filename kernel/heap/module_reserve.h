// The address space of module memory: regions reserved from the platform
// and handed out page by page, so that each block of a loaded module takes
// the pages it needs instead of an allocation unit (64 KiB) of its own.
//
// Every page of a region records its holder: 0 while it is free, otherwise
// the number of the module memory record (module_memory.cpp) whose block
// it belongs to. Regions are only ever added, and a region's entry is
// complete before the count that publishes it grows, so ModulePageHolder
// reads without a lock; taking and giving pages happen under moduleCS.
#pragma once
#include <cstdint>

namespace vt::kernel {

constexpr uint32_t modulePage = 4096;

inline uint32_t ModulePages(uint32_t bytes) { return (bytes + modulePage - 1) / modulePage; }

// Committed, zeroed pages for bytes (> 0) bytes, each marked as held by
// holder (> 0); 0 when no address space or no memory is left.
uint32_t TakeModulePages(uint32_t bytes, uint16_t holder);

// Decommits the pages of [adr, adr + bytes) and frees them. adr is an
// address that TakeModulePages returned.
void GiveModulePages(uint32_t adr, uint32_t bytes);

// The holder of the page that holds adr; 0 for a free page or an address
// outside the reserve.
uint16_t ModulePageHolder(uint32_t adr);

// The span that holds every region: [low, low + span); span 0 before the
// first region.
struct ReserveSpan {
    uint32_t low, span;
};
ReserveSpan ModuleReserveSpan();

}  // namespace vt::kernel
