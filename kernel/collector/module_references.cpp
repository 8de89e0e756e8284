#include "kernel/collector/module_references.h"

#include <windows.h>

#include "kernel/collector/collector.h"
#include "kernel/heap/module_memory.h"
#include "kernel/heap/module_reserve.h"
#include "kernel/kernel.h"
#include "kernel/tasks/task_table.h"

namespace vt::kernel {

ModuleScanBounds moduleScan;

namespace {

// The reserve's span while memory is read. It is a local of
// FinishModuleScan, not moduleScan: the image's data, which is read, would
// hold the start of the reserve in moduleScan.low.
const ReserveSpan* reserve;

void Reach(ModuleBlocks* b) {
    if (b && b->kept && b->reach == 0) b->reach = 1;
}

// A word of memory: only the reserve's addresses count, not the records'.
void NoteWords(uint32_t from, uint32_t bytes) {
    const uint32_t low = reserve->low, span = reserve->span;
    for (uint32_t a = from, end = from + bytes / 4 * 4; a < end; a += 4) {
        uint32_t v = *reinterpret_cast<const uint32_t*>(a);
        if (v - low < span) Reach(ModuleBlocksAt(v));
    }
}

void NoteHeap() {
    for (Cluster c = root; c; c = c->next) {
        uint32_t blk = BlockArea(c), end = AreaEnd(c);
        while (blk < end) {
            uint32_t length = LengthOf(blk);
            if (!IsFree(blk)) NoteWords(blk, length);
            blk += length;
        }
    }
}

// The image's own headers, through the linker's symbol: GetModuleHandle
// takes the platform's loader lock, which a frozen thread may hold.
extern "C" IMAGE_DOS_HEADER __ImageBase;

void NoteImage() {
    auto base = reinterpret_cast<uint32_t>(&__ImageBase);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uint32_t>(dos->e_lfanew));
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
        if (s->Characteristics & IMAGE_SCN_MEM_WRITE) NoteWords(base + s->VirtualAddress, s->Misc.VirtualSize);
}

void NoteTasks() {
    for (TaskNode* chain : tasks)
        for (const TaskNode* t = chain; t; t = t->next) NoteWords(reinterpret_cast<uint32_t>(t), sizeof(TaskNode));
}

// Of the modules that are not kept (loaded ones, loads in progress): the
// descriptor block, and the variable block as far as it lies in the module
// block. Their code and meta blocks hold no variables.
void NoteModules(ModuleBlockTable t) {
    for (int32_t i = 0; i < t.count; ++i) {
        const ModuleBlocks& b = t.record[i];
        if (!b.desc || b.kept) continue;
        NoteWords(b.desc, b.descSize);
        if (!b.modCommitted) continue;
        const auto* m = reinterpret_cast<const Module*>(b.desc);
        uint32_t from = m->data.value, end = b.mod + b.modSize;
        if (from - b.mod >= b.modSize) continue;
        uint32_t size = static_cast<uint32_t>(m->dataSize);
        NoteWords(from, size <= end - from ? size : end - from);
    }
}

// A kept descriptor that is reached keeps what it points to: the
// descriptors of its base types, the next module of the list it left.
void NoteReachedDescriptors(ModuleBlockTable t) {
    bool more;
    do {
        more = false;
        for (int32_t i = 0; i < t.count; ++i) {
            ModuleBlocks& b = t.record[i];
            if (b.desc && b.kept && b.reach == 1) {
                b.reach = 2;
                NoteWords(b.desc, b.descSize);
                more = true;
            }
        }
    } while (more);
}

}  // namespace

void NoteModuleCandidateSlow(uint32_t v) {
    if (v - moduleScan.recordLow < moduleScan.recordSpan) Reach(&ModuleBlockRecords().record[(v - moduleScan.recordLow) / sizeof(ModuleBlocks)]);
    else Reach(ModuleBlocksAt(v));
}

bool BeginModuleScan() {
    ModuleBlockTable t = ModuleBlockRecords();
    bool due = false;
    for (int32_t i = 0; i < t.count; ++i) {
        ModuleBlocks& b = t.record[i];
        b.reach = 0;
        if (b.desc && b.kept && (!b.looked || b.unreachedScans == 1)) due = true;
    }
    if (!due) return false;
    ReserveSpan r = ModuleReserveSpan();
    moduleScan = {r.low, r.span, reinterpret_cast<uint32_t>(t.record), static_cast<uint32_t>(t.count) * sizeof(ModuleBlocks)};
    return true;
}

void FinishModuleScan(bool complete) {
    ModuleBlockTable t = ModuleBlockRecords();
    const ReserveSpan span{moduleScan.low, moduleScan.span};
    moduleScan = {};
    reserve = &span;
    if (complete) {
        NoteHeap();
        NoteImage();
        NoteTasks();
        NoteModules(t);
        NoteReachedDescriptors(t);
        for (int32_t i = 0; i < t.count; ++i) {
            ModuleBlocks& b = t.record[i];
            if (!b.desc || !b.kept) continue;
            b.looked = true;
            if (b.reach) b.unreachedScans = 0;
            else if (b.unreachedScans < unreachedScansToReclaim) ++b.unreachedScans;
        }
    }
    reserve = nullptr;
}

}  // namespace vt::kernel
