// Detail directories, the details of a new record, and the search for the
// detail of a type.
//
// A base whose directory is cached already is not built again: its
// directory is the extension's base as it is, so a directory others may be
// reading never changes and none is made twice by one thread.
#include "kernel/meta/details.h"

#include <windows.h>

#include "abi/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

using abi::RecordType;
using abi::TypeForm;

constexpr uint32_t firstDescriptor = 256;  // below are basic type codes

uint32_t Level(const RecordType* t) { return abi::typeLevel(t->id); }
uint32_t& Cache(RecordType* t) { return t->base[abi::maxExtensionLevel].value; }

const RecordType* DetailRecord(uint32_t typ) {
    if (typ <= firstDescriptor) return nullptr;
    auto* p = reinterpret_cast<const abi::PointerType*>(typ);
    if (abi::typeForm(p->id) != TypeForm::pointer || p->recordType.value <= firstDescriptor) return nullptr;
    const RecordType* r = p->recordType.get();
    return r->base[0].value == reinterpret_cast<uint32_t>(&Kernel_Detail_rec_desc) ? r : nullptr;
}

// The directory in t's cache, built when it is not yet; null for a type
// without details or of level 15.
DetailBuild CachedDirectory(RecordType* t, DetailDirectory*& dir) {
    dir = nullptr;
    if (Level(t) >= abi::maxExtensionLevel || Cache(t) == abi::detailCache::none) return DetailBuild::done;
    if (Cache(t) == abi::detailCache::notBuilt) return CreateDetailDesc(t, dir);
    dir = reinterpret_cast<DetailDirectory*>(Cache(t));
    return DetailBuild::done;
}

DetailDirectory* Checked(RecordType* t) {
    DetailDirectory* dir;
    if (CachedDirectory(t, dir) == DetailBuild::tooMany) Trap<trap::indexOutOfRange>();
    return dir;
}

RecordType* RecordOf(abi::Type* type) {
    if (abi::typeForm(type->id) == TypeForm::pointer) return reinterpret_cast<abi::PointerType*>(type)->recordType.get();
    return abi::typeForm(type->id) == TypeForm::record ? reinterpret_cast<RecordType*>(type) : nullptr;
}

uint32_t Search(uint32_t obj, RecordType* type, bool visibleOnly) {
    if (obj == 0 || !type) return 0;
    uint32_t tag = reinterpret_cast<uint32_t*>(obj)[-1];
    if (tag & abi::tagBit::array) return 0;  // an array's fields are not a record's
    auto* t = reinterpret_cast<RecordType*>(tag & ~abi::tagBit::flags);
    uint32_t lev = Level(type);
    for (const DetailDirectory* dir = Checked(t); dir; dir = dir->base) {
        for (int32_t i = 0; i < dir->num; ++i) {
            const DetailDesc& d = dir->desc[i];
            if (visibleOnly && (d.id & 0xFF) >> 4 <= 1) continue;
            const RecordType* r = reinterpret_cast<const abi::PointerType*>(d.typ)->recordType.get();
            if (r->base[lev].get() == type) return *reinterpret_cast<uint32_t*>(obj + static_cast<uint32_t>(d.offset));
        }
    }
    return 0;
}

}  // namespace

DetailBuild CreateDetailDesc(RecordType* t, DetailDirectory*& dir) {
    dir = nullptr;
    DetailDirectory* bdir = nullptr;
    uint32_t lev = Level(t);
    if (lev > 0) {
        RecordType* base = t->base[lev - 1].get();
        if (t->base[lev - 1].value > firstDescriptor) {
            DetailBuild b = CachedDirectory(base, bdir);
            if (b != DetailBuild::done) return b;
        }
    }
    DetailDesc found[maxOwnDetails];
    int32_t n = 0;
    if (const abi::Directory* fields = t->fieldDir.get()) {
        for (int32_t i = 0; i < fields->num; ++i) {
            const abi::ObjDesc& f = fields->obj[i];
            if (!DetailRecord(f.typ)) continue;
            if (n == maxOwnDetails) return DetailBuild::tooMany;
            found[n++] = DetailDesc{f.typ, f.id, f.offset};
        }
    }
    if (!bdir && n == 0) {
        Cache(t) = abi::detailCache::none;
        return DetailBuild::done;
    }
    auto* d = static_cast<DetailDirectory*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                      offsetof(DetailDirectory, desc) + sizeof(DetailDesc) * static_cast<size_t>(n)));
    if (!d) return DetailBuild::noMemory;
    d->base = bdir;
    d->num = n;
    for (int32_t i = 0; i < n; ++i) d->desc[i] = found[i];
    Cache(t) = reinterpret_cast<uint32_t>(d);
    dir = d;
    return DetailBuild::done;
}

bool CreateDetails(uint32_t obj, const DetailDirectory* dir) {
    if (dir->base && !CreateDetails(obj, dir->base)) return false;
    for (int32_t i = 0; i < dir->num; ++i) {
        const DetailDesc& d = dir->desc[i];
        const RecordType* r = reinterpret_cast<const abi::PointerType*>(d.typ)->recordType.get();
        auto detail = reinterpret_cast<int32_t>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(r))));
        if (detail == 0) return false;
        // Stored before Init runs, so that the record keeps it alive while Init allocates.
        *reinterpret_cast<int32_t*>(obj + static_cast<uint32_t>(d.offset)) = detail;
        // Init is abstract in Detail: an extension that leaves it so has a 0 slot, and nothing to call.
        using Init = void(__stdcall*)(int32_t self, uint32_t obj);
        if (uint32_t init = abi::methodSlot(r, decl::Kernel::Detail_rec_Init_slot)) reinterpret_cast<Init>(init)(detail, obj);
    }
    return true;
}

extern "C" DetailDirectory* __stdcall Kernel_DetailsOf(abi::Type* type) {
    RecordType* t = type ? RecordOf(type) : nullptr;
    return t ? Checked(t) : nullptr;
}

extern "C" decl::Kernel::Detail __stdcall Kernel_ThisDetail(void* obj, abi::Type* type) {
    return reinterpret_cast<decl::Kernel::Detail>(type ? Search(reinterpret_cast<uint32_t>(obj), RecordOf(type), false) : 0);
}

// Only a pointer type is taken, as the fields are declared of pointer types.
extern "C" decl::Kernel::Detail __stdcall Kernel_ThisVisibleDetail(void* obj, abi::Type* type) {
    if (!type || abi::typeForm(type->id) != TypeForm::pointer) return nullptr;
    return reinterpret_cast<decl::Kernel::Detail>(Search(reinterpret_cast<uint32_t>(obj), RecordOf(type), true));
}

}  // namespace vt::kernel
