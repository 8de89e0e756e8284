// The record of each pair of blocks that AllocModMem hands out: descriptor
// block and module block. A loaded module's pair stays live; once the
// module is unloaded and out of the module list the pair is kept (its
// module block decommitted, its descriptor still readable) until a scan
// finds nothing that still reaches it, and then its pages go back to the
// reserve.
//
// Records are changed under moduleCS only, so that the holder of the
// exclusive lock (which holds moduleCS too) sees them whole. They live in
// memory outside the image and never move: a reader without the lock may
// stand on one.
#pragma once
#include <cstdint>

namespace vt::kernel {

struct ModuleBlocks {
    uint32_t desc, descSize;  // desc 0: the record is free
    uint32_t mod, modSize;
    int32_t counted;          // of the two sizes, what still counts in used
    bool modCommitted;        // wholly, until InvalModMem
    bool kept;                // unloaded and out of the module list
    uint8_t reach;            // scratch of the running scan: 0 not reached, 1 reached, 2 reached and its descriptor block read
    bool looked;              // a scan has looked at it since it was kept
    uint8_t unreachedScans;   // scans in a row that found nothing reaching it
};

// A kept pair goes back after this many scans in a row found nothing that
// reaches it. Two, not one: a reader without the lock that stands between a
// page's holder and its record when a scan freezes it holds no word the
// scan can see; it would have to stand there at both scans.
constexpr uint8_t unreachedScansToReclaim = 2;

// Holders are record numbers plus 1, so that 0 means a free page.
constexpr int32_t maxModuleBlocks = 0xFFFF;

// The records in use or free, [0, count): a record is in use when desc != 0.
struct ModuleBlockTable {
    ModuleBlocks* record;
    int32_t count;
};
ModuleBlockTable ModuleBlockRecords();

// The record whose descriptor or module block holds adr, or null. Without a lock.
ModuleBlocks* ModuleBlocksAt(uint32_t adr);

// Gives a record's pages back and frees it, without changing used; under moduleCS.
void GiveBackModuleBlocks(ModuleBlocks& b);

}  // namespace vt::kernel
