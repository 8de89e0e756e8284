// The type descriptors of a bound module, checked before the module is
// registered. The allocator, the collector, the finalizers and the details
// walk a descriptor without further checks, under the heap's locks and
// with the allocation gate closed, so a descriptor that says more than its
// record holds must never get that far: each one's layout is fixed, and
// every word of it is checked against that layout here.
//
// The export directory lists every type of the module, so the descriptors
// in the descriptor block that the directory names are all there are. A
// descriptor names other types only as one of those or as a type that an
// import exports (E::ImportedType); a word that points anywhere else is
// damage. A record's offsets lie within its size, its pointer offsets end
// in the sentinel the layout gives, its method slots are 0, code of the
// module, or the base type's method of the same slot, and it declares at
// most abi::maxOwnDetailFields detail fields of its own (the kernel gathers them
// in a fixed array).
//
// The environment E provides, besides what the engine needs:
//   bool E::ImportedType(uint32_t adr)  adr is a type descriptor that an import exports
//   uint32_t E::DetailRecord()          the record descriptor of Kernel.Detail
#pragma once
#include <cstdint>

#include "abi/directory.h"
#include "abi/module.h"
#include "abi/type.h"
#include "loader/link_engine.h"

namespace vt::loader {

namespace detail {

// The module's words and, through the environment, those of its imports.
template <class E>
class TypeReader {
public:
    TypeReader(E& in, const Blocks& b, uint8_t* listed) : in_(in), b_(b), listed_(listed) {}

    bool Own(uint32_t adr) const { return adr >= b_.dad && adr - b_.dad < static_cast<uint32_t>(b_.ds); }
    bool InCode(uint32_t adr) const {
        uint32_t code = b_.mad + static_cast<uint32_t>(b_.ms);
        return adr >= code && adr - code < static_cast<uint32_t>(b_.cs);
    }
    bool Word(uint32_t adr, uint32_t& w) {
        if (Own(adr)) {
            if (!InBlocks(b_, adr, 4) || adr - b_.dad > static_cast<uint32_t>(b_.ds) - 4) return false;
            w = Load(HostOf(b_, adr));
            return true;
        }
        return in_.ReadWord(adr, w);
    }

    // A type descriptor of the module that its export directory lists.
    void List(uint32_t adr) {
        uint32_t i = (adr - b_.dad) / 4;
        listed_[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    }
    bool Listed(uint32_t adr) const {
        if (!Own(adr) || (adr & 3)) return false;
        uint32_t i = (adr - b_.dad) / 4;
        return listed_[i >> 3] & (1 << (i & 7));
    }
    // A descriptor that the module may name: one of its own listed ones or one an import exports.
    bool Known(uint32_t adr) { return Own(adr) ? Listed(adr) : in_.ImportedType(adr); }
    // A known descriptor of the given form, and its id.
    bool KnownOfForm(uint32_t adr, abi::TypeForm form, uint32_t& id) {
        return Known(adr) && Word(adr + offsetof(abi::Type, id), id) && abi::typeForm(id) == form;
    }
    // A type word of a field, an array or a variable: a basic type code or a known descriptor.
    bool TypeWord(uint32_t typ) { return typ < 256 || Known(typ); }

    // Slot k of the known record at tag, or false when it has fewer.
    bool Slot(uint32_t tag, int k, uint32_t& w) {
        for (int i = 0; i <= k; ++i)
            if (!Word(tag + static_cast<uint32_t>(abi::methodSlotOffset(i)), w) ||
                w == static_cast<uint32_t>(abi::methodTableEnd))
                return false;
        return true;
    }

    // A field whose type is a pointer to an extension of Kernel.Detail.
    bool DetailField(uint32_t typ) {
        uint32_t id, rec, recId, base0;
        if (typ < 256 || !KnownOfForm(typ, abi::TypeForm::pointer, id)) return false;
        return Word(typ + offsetof(abi::PointerType, recordType), rec) && rec > 256 &&
               KnownOfForm(rec, abi::TypeForm::record, recId) && Word(rec + offsetof(abi::RecordType, base), base0) &&
               base0 == in_.DetailRecord();
    }

    E& in_;
    const Blocks& b_;
    uint8_t* listed_;
};

template <class E>
bool CheckRecord(TypeReader<E>& r, uint32_t tag, const abi::Module& m) {
    const int32_t size = static_cast<int32_t>(Load(HostOf(r.b_, tag)));
    const uint32_t id = Load(HostOf(r.b_, tag + offsetof(abi::Type, id)));
    const int lev = static_cast<int>(abi::typeLevel(id));
    uint32_t w;
    if (size < -1 || !r.Word(tag + offsetof(abi::RecordType, pointerOffsets), w)) return false;
    // A record of size -1 is never allocated; its offsets only need to be offsets.
    auto inRecord = [&](int64_t off, int64_t width) { return off >= 0 && (size < 0 || off + width <= size); };
    for (int k = 0; k <= abi::maxExtensionLevel; ++k) {
        uint32_t base, baseId;
        r.Word(tag + offsetof(abi::RecordType, base) + 4 * static_cast<uint32_t>(k), base);
        if (k == lev) {
            if (base != tag) return false;
        } else if (k < lev) {
            if (!r.KnownOfForm(base, abi::TypeForm::record, baseId) || static_cast<int>(abi::typeLevel(baseId)) != k) return false;
        } else if (base != 0) {
            return false;  // above lev the compiler writes 0; base[15] is the kernel's detail cache
        }
    }
    // The field directory: fields only, named in the module's name table, inside the record.
    uint32_t dir, num;
    r.Word(tag + offsetof(abi::RecordType, fieldDir), dir);
    auto tables = [&](int64_t length) { return InDescriptorBlock(r.b_, dir, length) || InMeta(r.b_, dir, length); };
    if (!tables(4) || !r.Word(dir, num) || num > static_cast<uint32_t>(abi::maxDirectoryEntries) ||
        !tables(4 + 16 * static_cast<int64_t>(num)))
        return false;
    int32_t details = 0;
    for (uint32_t i = 0; i < num; ++i) {
        const uint8_t* f = HostOf(r.b_, dir + 4 + 16 * i);
        uint32_t fid = Load(f + offsetof(abi::ObjDesc, id)), typ = Load(f + offsetof(abi::ObjDesc, typ));
        int32_t offset = static_cast<int32_t>(Load(f + offsetof(abi::ObjDesc, offset)));
        if (abi::objMode(fid) != abi::Mode::field || !StringInBlocks(r.b_, m.nameTable.value + abi::objNameOffset(fid)) ||
            !r.TypeWord(typ) || !inRecord(offset, 1))
            return false;
        if (r.DetailField(typ) && (!inRecord(offset, 4) || ++details > abi::maxOwnDetailFields)) return false;
    }
    // n traced pointer offsets and the sentinel, then the interface-pointer offsets and -1.
    uint32_t at = tag + offsetof(abi::RecordType, pointerOffsets);
    int32_t n = 0;
    for (;; at += 4, ++n) {
        if (!r.Own(at) || !r.Word(at, w)) return false;
        if (static_cast<int32_t>(w) < 0) break;
        if (!inRecord(static_cast<int32_t>(w), 4)) return false;
    }
    if (static_cast<int32_t>(w) != abi::pointerSentinel(n)) return false;
    for (at += 4;; at += 4) {
        if (!r.Own(at) || !r.Word(at, w)) return false;
        if (static_cast<int32_t>(w) == abi::interfaceOffsetsEnd) break;
        if (!inRecord(static_cast<int32_t>(w), 4)) return false;
    }
    // The method table below the tag, ended by -1.
    uint32_t base = 0;
    if (lev > 0) r.Word(tag + offsetof(abi::RecordType, base) + 4 * static_cast<uint32_t>(lev - 1), base);
    for (int k = 0;; ++k) {
        uint32_t slotAt = tag + static_cast<uint32_t>(abi::methodSlotOffset(k)), inherited = 0;
        if (!r.Own(slotAt) || !r.Word(slotAt, w)) return false;
        if (w == static_cast<uint32_t>(abi::methodTableEnd)) return true;
        if (w != 0 && !r.InCode(w) && !(base && r.Slot(base, k, inherited) && inherited == w)) return false;
    }
}

template <class E>
bool CheckType(TypeReader<E>& r, uint32_t tag, const abi::Module& m) {
    if (!r.Own(tag) || (tag & 3) || !InBlocks(r.b_, tag, sizeof(abi::Type))) return false;
    const abi::Type t{static_cast<int32_t>(Load(HostOf(r.b_, tag))), {Load(HostOf(r.b_, tag + 4))}, Load(HostOf(r.b_, tag + 8))};
    if (t.mod.value != r.b_.dad || !StringInBlocks(r.b_, m.nameTable.value + abi::typeNameOffset(t.id))) return false;
    uint32_t w, id;
    switch (abi::typeForm(t.id)) {
        case abi::TypeForm::procedure: return true;
        case abi::TypeForm::record: return CheckRecord(r, tag, m);
        case abi::TypeForm::array: return r.Word(tag + offsetof(abi::ArrayType, elemType), w) && r.TypeWord(w);
        case abi::TypeForm::pointer:
            return t.size == 0 && r.Word(tag + offsetof(abi::PointerType, recordType), w) &&
                   r.KnownOfForm(w, abi::TypeForm::record, id);
    }
    return false;
}

}  // namespace detail

// Every type that the export directory names, and the type of every
// variable and field: syntaxError for the first that breaks its layout.
template <class E>
int32_t CheckTypes(E& in, const Blocks& b) {
    const abi::Module& m = *reinterpret_cast<const abi::Module*>(b.desc);
    const uint8_t* entries = detail::HostOf(b, m.exportDir.value) + 4;
    const int32_t num = static_cast<int32_t>(detail::Load(entries - 4));
    const int32_t bytes = (b.ds / 4 + 7) / 8 + 1;
    uint8_t* listed = in.AllocScratch(bytes);
    if (!listed) return noMem;
    detail::TypeReader<E> r(in, b, listed);
    auto entry = [&](int32_t i, size_t field) { return detail::Load(entries + 16 * i + field); };
    for (int32_t i = 0; i < num; ++i)
        if (abi::objMode(entry(i, offsetof(abi::ObjDesc, id))) == abi::Mode::type) {
            uint32_t typ = entry(i, offsetof(abi::ObjDesc, typ));
            if (r.Own(typ) && !(typ & 3)) r.List(typ);
        }
    int32_t res = done;
    for (int32_t i = 0; i < num && res == done; ++i) {
        abi::Mode mode = abi::objMode(entry(i, offsetof(abi::ObjDesc, id)));
        uint32_t typ = entry(i, offsetof(abi::ObjDesc, typ));
        bool ok = true;
        if (mode == abi::Mode::type) ok = typ < 256 || (r.Own(typ) ? detail::CheckType(r, typ, m) : in.ImportedType(typ));
        else if (mode == abi::Mode::variable) ok = r.TypeWord(typ);
        if (!ok) res = syntaxError;
    }
    in.FreeScratch(listed, bytes);
    return res;
}

}  // namespace vt::loader
