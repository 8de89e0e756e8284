// NewRec and NewArr: records and arrays in the collected heap, registered
// for finalization when their type asks for it.
//
// A finalizer entry is allocated before its object, while this thread is
// not counted at the gate: a nested allocation after the object's block
// would wait at a closed gate while still counted, and the thread closing
// the gate would wait for that count forever. If the object's block cannot
// be had, the entry, which nothing references yet, goes straight back to
// the free lists, so a failed request leaves nothing behind.
//
// Entries are pushed with a compare-exchange loop, so concurrent pushes
// lose none; only the collector takes entries off, with all allocators
// drained and frozen.
#include "kernel/locks/gate.h"
#include "kernel/meta/details.h"
#include "kernel/heap/block_starts.h"
#include "kernel/heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "abi/heap.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" { FList Kernel_finalizers; }

namespace {

using abi::RecordType;

RecordType* const elementTypes[] = {
    &Kernel_IntPtrType_desc, &Kernel_PtrType_desc,   &Kernel_Char8Type_desc,  &Kernel_Int16Type_desc, &Kernel_Int8Type_desc,
    &Kernel_Int32Type_desc,  &Kernel_BoolType_desc,  &Kernel_SetType_desc,    &Kernel_Real32Type_desc, &Kernel_Real64Type_desc,
    &Kernel_Char16Type_desc, &Kernel_Int64Type_desc, &Kernel_ProcType_desc,   &Kernel_UPtrType_desc,
};
static_assert(sizeof(elementTypes) / sizeof(elementTypes[0]) == abi::elemUPtr - abi::elemIntPtr + 1);

FListRec* NewEntry() { return reinterpret_cast<FListRec*>(Kernel_NewRec(reinterpret_cast<int32_t>(&Kernel_FList_rec_desc))); }

FreeDesc* BlockOf(const void* obj) { return reinterpret_cast<FreeDesc*>(reinterpret_cast<uint32_t>(obj) - 4); }

void GiveBack(FListRec* entry) { ReturnBlock(BlockOf(entry), (d::FList_rec_size + 4 + blockUnit - 1) / blockUnit * blockUnit); }

// Called while this thread is counted at the gate.
void Register(FListRec* entry, FreeDesc* b, bool iptr, bool aiptr) {
    entry->blk = reinterpret_cast<uint32_t>(b);
    entry->iptr = iptr;
    entry->aiptr = aiptr;
    LONG head;
    do {
        head = reinterpret_cast<LONG>(Kernel_finalizers);
        entry->next = reinterpret_cast<FList>(head);
    } while (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&Kernel_finalizers), reinterpret_cast<LONG>(entry), head) !=
             head);
}

bool HasFinalizer(const RecordType* t) { return abi::methodSlot(t, abi::finalizerSlot) != 0; }

// Builds the detail directory with the slow path's locks held and the gate
// closed, so nobody allocates an object of this type half-described. The
// build allocates nothing in the collected heap. A type it rejects traps
// once the locks and the gate are given back, before any object is made.
bool BuildDetails(RecordType* t) {
    DetailDirectory* dir;
    DetailBuild b = DetailBuild::done;
    EnterAllocatorLocks();
    if (t->base[abi::maxExtensionLevel].value == abi::detailCache::notBuilt) {
        CloseGate(true);
        DrainGate();
        b = CreateDetailDesc(t, dir);
        OpenGate();
    }
    LeaveAllocatorLocks();
    if (b == DetailBuild::tooMany) Trap<trap::indexOutOfRange>();
    return b == DetailBuild::done;
}

}  // namespace

extern "C" void* __stdcall Kernel_NewRec(int32_t typ) {
    bool iptrs = typ & abi::holdsInterfacePointers;
    RecordType* tag = reinterpret_cast<RecordType*>(typ & ~static_cast<int32_t>(abi::holdsInterfacePointers));
    uint32_t& cache = tag->base[abi::maxExtensionLevel].value;
    bool detailed = abi::typeLevel(tag->id) < abi::maxExtensionLevel;
    if (detailed && cache == abi::detailCache::notBuilt) {
        // Finalizer entries never have details; the store is idempotent, so it needs no lock.
        if (tag == &Kernel_FList_rec_desc) cache = abi::detailCache::none;
        else if (!BuildDetails(tag)) return 0;
    }
    FListRec* entry = nullptr;
    if (iptrs || HasFinalizer(tag)) {
        entry = NewEntry();
        if (!entry) return 0;
    }
    FreeDesc* b = NewBlock(tag->size);
    if (!b) {
        if (entry) GiveBack(entry);
        return 0;
    }
    b->tag = reinterpret_cast<uint32_t>(tag);
    // Noted while counted at the gate, so that no collection misses it.
    if (IsInterfaceType(tag)) NoteInterfaceRecord(reinterpret_cast<uint32_t>(b));
    if (entry) Register(entry, b, iptrs, false);
    LeaveGate();

    uint32_t obj = reinterpret_cast<uint32_t>(b) + 4;
    if (detailed && cache != abi::detailCache::none && !CreateDetails(obj, reinterpret_cast<DetailDirectory*>(cache))) return 0;
    return reinterpret_cast<void*>(obj);
}

extern "C" void* __stdcall Kernel_NewArr(int32_t eltyp, int32_t nofelem, int32_t nofdim) {
    RecordType* el;
    bool fin;
    if (eltyp >= abi::elemIntPtr && eltyp <= abi::elemUPtr) {
        el = elementTypes[eltyp - abi::elemIntPtr];
        fin = eltyp == abi::elemIntPtr;
    } else {
        fin = eltyp & abi::holdsInterfacePointers;
        el = reinterpret_cast<RecordType*>(eltyp & ~static_cast<int32_t>(abi::holdsInterfacePointers));
    }
    int32_t headSize = static_cast<int32_t>(abi::arrayHeaderSize(static_cast<uint32_t>(nofdim)));
    int64_t wanted = static_cast<int64_t>(nofelem) * el->size + headSize;
    if (wanted < 0 || wanted > maxObjectSize) return 0;
    int32_t size = static_cast<int32_t>(wanted);
    FListRec* entry = nullptr;
    if (fin) {
        entry = NewEntry();
        if (!entry) return 0;
    }
    FreeDesc* b = NewBlock(size);
    if (!b) {
        if (entry) GiveBack(entry);
        return 0;
    }
    b->tag = reinterpret_cast<uint32_t>(el) + abi::tagBit::array;
    uint32_t obj = reinterpret_cast<uint32_t>(b) + 4;
    auto* header = reinterpret_cast<abi::ArrayHeader*>(obj);
    header->last = obj + size - el->size;
    header->first = obj + headSize;
    if (entry) Register(entry, b, false, true);
    LeaveGate();
    return reinterpret_cast<void*>(obj);
}

}  // namespace vt::kernel
