// Meta lookup: objects of a module's export directory by name or
// fingerprint, fields of a record type, names of objects and types, and a
// record allocated from its descriptor.
//
// The tables are compiled data of the module, but a loaded module's tables
// come from a code file: every index into a directory or into a record's
// pointer offsets is checked against the declared bound of 1,000,000
// entries (trap 135), so a count that makes no sense stops the lookup
// instead of reading through memory without end.
#include "kernel/meta/meta_lookup.h"

#include "abi/heap.h"

#include "kernel/heap/heap_records.h"
#include "kernel/open_array.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" {
extern "C" { int32_t Kernel_comSig; }
}

namespace {

const abi::ObjDesc* Entry(const abi::Directory* dir, int32_t i) {
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(abi::maxDirectoryEntries)) Trap<trap::indexOutOfRange>();
    return &dir->obj[i];
}

const char* NameOf(const Module* mod, uint32_t id) { return mod->nameTable.get() + (static_cast<int32_t>(id) >> 8); }

// <0, 0 or >0 as name (an open array that ends at its first 0 or its end)
// sorts before, equal to or after the byte string s, bytes unsigned.
int Compare(OpenArray<const char> name, const char* s) {
    for (int32_t i = 0;; ++i) {
        uint8_t a = i < name.len ? static_cast<uint8_t>(name.adr[i]) : 0;
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// 256 bytes at most, the terminator included; a longer string is cut there and traps 136.
void CopyName(const char* from, char* to) {
    for (int i = 0; i < abi::nameLen; ++i)
        if ((to[i] = from[i]) == 0) return;
    Trap<trap::stringTooLong>();
}

}  // namespace

extern "C" abi::ObjDesc* __stdcall Kernel_ThisObject(Module* mod, const char* name, int32_t nameLen) {
    const abi::Directory* dir = mod->exportDir.get();
    int32_t l = 0, r = dir->num;
    while (l < r) {
        int32_t m = l + (r - l) / 2;
        const abi::ObjDesc* e = Entry(dir, m);
        int c = Compare({name, nameLen}, NameOf(mod, e->id));
        if (c == 0) return const_cast<abi::ObjDesc*>(e);
        if (c < 0) r = m;
        else l = m + 1;
    }
    return nullptr;
}

extern "C" abi::ObjDesc* __stdcall Kernel_ThisDesc(Module* mod, int32_t fprint) {
    const abi::Directory* dir = mod->exportDir.get();
    for (int32_t i = 0; i < dir->num; ++i) {
        const abi::ObjDesc* e = Entry(dir, i);
        if (abi::objNameOffset(e->id) != 0) break;
        if (e->offset == fprint) return const_cast<abi::ObjDesc*>(e);
    }
    return nullptr;
}

extern "C" abi::ObjDesc* __stdcall Kernel_ThisField(abi::Type* type, const char* name, int32_t nameLen) {
    const auto* rec = reinterpret_cast<const abi::RecordType*>(type);
    const Module* mod = rec->mod.get();
    const abi::Directory* dir = rec->fieldDir.get();
    for (int32_t i = 0; i < dir->num; ++i) {
        const abi::ObjDesc* e = Entry(dir, i);
        if (Compare({name, nameLen}, NameOf(mod, e->id)) == 0) return const_cast<abi::ObjDesc*>(e);
    }
    return nullptr;
}

extern "C" Command __stdcall Kernel_ThisCommand(Module* mod, const char* name, int32_t nameLen) {
    const abi::ObjDesc* x = Kernel_ThisObject(mod, name, nameLen);
    if (x && abi::objMode(x->id) == abi::Mode::procedure && x->fprint == Kernel_comSig)
        return reinterpret_cast<Command>(mod->procOrigin + static_cast<uint32_t>(x->offset));
    return nullptr;
}

extern "C" abi::Type* __stdcall Kernel_ThisType(Module* mod, const char* name, int32_t nameLen) {
    const abi::ObjDesc* x = Kernel_ThisObject(mod, name, nameLen);
    if (x && abi::objMode(x->id) == abi::Mode::type && x->typ >> 8 != 0) return reinterpret_cast<abi::Type*>(x->typ);
    return nullptr;
}

extern "C" abi::Type* __stdcall Kernel_TypeOf(const void*, const abi::RecordType* tag) {
    return reinterpret_cast<abi::Type*>(const_cast<abi::RecordType*>(tag));
}

extern "C" int16_t __stdcall Kernel_LevelOf(abi::Type* t) { return static_cast<int16_t>(abi::typeLevel(t->id)); }

extern "C" void __stdcall Kernel_NewObj(void** o, abi::Type* type) {
    const auto* t = reinterpret_cast<const abi::RecordType*>(type);
    if (t->size == -1) {
        *o = nullptr;
        return;
    }
    int32_t i = 0;
    auto word = [t](int32_t k) {
        if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(abi::maxDirectoryEntries)) Trap<trap::indexOutOfRange>();
        return t->pointerOffsets[k];
    };
    while (word(i) >= 0) ++i;
    int32_t typ = static_cast<int32_t>(reinterpret_cast<uint32_t>(t));
    if (word(i + 1) >= 0) typ += abi::holdsInterfacePointers;
    *o = Kernel_NewRec(typ);
}

extern "C" void __stdcall Kernel_GetObjName(Module* mod, abi::ObjDesc* obj, char* name) {
    CopyName(NameOf(mod, obj->id), name);
}

extern "C" void __stdcall Kernel_GetTypeName(abi::Type* t, char* name) { CopyName(NameOf(t->mod.get(), t->id), name); }

}  // namespace vt::kernel
