// Reference counts of interface records, and the release of the interface
// pointers that records, arrays and module globals hold.
//
// COM calls may reach an interface record from any thread, so its count
// changes with interlocked operations.
#include "kernel/objects/record_tag.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "kernel/traps/trap_handler.h"
#include "abi/heap.h"
#include "abi/type.h"

namespace vt::kernel {

namespace {

using ComMethod = ULONG(__stdcall*)(uint32_t self);
using Receiver = void(__stdcall*)(Interface self);
constexpr int comAddRef = 1;
constexpr int comRelease = 2;
constexpr int lastReleaseSlot = 1;

ULONG CallCom(uint32_t ptr, int slot) { return reinterpret_cast<ComMethod*>(*reinterpret_cast<uint32_t*>(ptr))[slot](ptr); }

void ReleaseAt(uint32_t address) {
    uint32_t& ptr = *reinterpret_cast<uint32_t*>(address);
    if (ptr) CallCom(ptr, comRelease);
    ptr = 0;
}

// The interface-pointer offsets follow the traced ones and their sentinel.
const int32_t* InterfaceOffsets(const abi::RecordType* t) {
    const int32_t* o = t->pointerOffsets;
    while (*o >= 0) ++o;
    return o + 1;
}

void ReleaseFields(uint32_t at, const int32_t* offsets) {
    for (const int32_t* o = offsets; *o >= 0; ++o) ReleaseAt(at + static_cast<uint32_t>(*o));
}

const abi::RecordType* TagOf(uint32_t obj) {
    return static_cast<const abi::RecordType*>(RecordTag(reinterpret_cast<const void*>(obj)));
}

}  // namespace

extern "C" int32_t __stdcall Kernel_AddRef(Interface p) {
    int32_t ref = InterlockedIncrement(reinterpret_cast<volatile LONG*>(&p->ref));
    if (p->unk) CallCom(p->unk, comAddRef);
    return ref;
}

extern "C" int32_t __stdcall Kernel_Release(Interface p) {
    if (p->unk) CallCom(p->unk, comRelease);
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(&p->ref));
}

extern "C" int32_t __stdcall Kernel_Release2(Interface p) {
    if (p->ref == 1) {
        if (uint32_t m = RecordMethod(p, lastReleaseSlot)) reinterpret_cast<Receiver>(m)(p);
    }
    return Kernel_Release(p);
}

void RecFinalizer(uint32_t obj) { ReleaseFields(obj, InterfaceOffsets(TagOf(obj))); }

void ArrFinalizer(uint32_t obj) {
    const abi::RecordType* el = TagOf(obj);
    if (el->size <= 0) return;
    const int32_t* offsets = InterfaceOffsets(el);
    const auto* header = reinterpret_cast<const abi::ArrayHeader*>(obj);
    for (uint32_t adr = header->first; adr <= header->last; adr += static_cast<uint32_t>(el->size)) ReleaseFields(adr, offsets);
}

namespace {

void __stdcall ReleaseGlobal(int32_t address, int32_t, int32_t) { ReleaseAt(static_cast<uint32_t>(address)); }

}  // namespace

// Each Release is client code run during kernel work (an unload, Quit): one
// that traps is reported and the other globals are still released.
void ReleaseIPtrs(abi::Module* mod) {
    if (!(mod->flags & abi::moduleFlag::globalIPtrs)) return;
    mod->flags &= ~abi::moduleFlag::globalIPtrs;
    const int32_t* table = reinterpret_cast<const int32_t*>(mod->pointerTable.value);
    for (int32_t i = mod->pointerCount; table[i] != -1; ++i)
        Kernel_Try(ReleaseGlobal, static_cast<int32_t>(mod->varOrigin + static_cast<uint32_t>(table[i])), 0, 0);
}

}  // namespace vt::kernel
