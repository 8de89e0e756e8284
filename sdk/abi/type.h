// Type descriptors. A descriptor's address is the type's tag; it lies on a
// 4-byte boundary because heap tags and allocator arguments use its two low
// bits as flags. Record descriptors carry their method slots below the tag:
// slot k is the word at tag - 4 * (k + 1), slot 0 is the finalizer, and the
// word below the last slot is -1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../include/veltrane/method_slot.h"
#include "adr.h"
#include "directory.h"
#include "module.h"

namespace vt::abi {

enum class TypeForm : uint32_t { procedure = 0, record = 1, array = 2, pointer = 3 };

constexpr int maxExtensionLevel = 15;

// The three words every descriptor starts with.
struct Type {
    int32_t size;  // records: bytes or -1; arrays: elements (0 open); pointers: 0; procedures: fingerprint
    Adr<Module> mod;
    uint32_t id;  // form bits 0-1, attr 2-3, lev 4-7, name offset 8-31
};

struct RecordType {
    int32_t size;
    Adr<Module> mod;
    uint32_t id;
    Adr<RecordType> base[maxExtensionLevel + 1];  // base[lev] is the type itself
    Adr<Directory> fieldDir;
    // n traced pointer offsets, the sentinel -4 * (n + 1), then the
    // interface-pointer offsets ended by -1.
    int32_t pointerOffsets[1];
};

struct ArrayType {
    int32_t size;
    Adr<Module> mod;
    uint32_t id;
    uint32_t elemType;  // descriptor address or basic type code
};

struct PointerType {
    int32_t size;  // 0
    Adr<Module> mod;
    uint32_t id;
    Adr<RecordType> recordType;
};

// A procedure type is just the three words, size holding the signature fingerprint.
using ProcType = Type;

static_assert(offsetof(Type, size) == 0 && offsetof(Type, mod) == 4 && offsetof(Type, id) == 8);
static_assert(offsetof(RecordType, base) == 12);
static_assert(offsetof(RecordType, fieldDir) == 76);
static_assert(offsetof(RecordType, pointerOffsets) == 80);
static_assert(offsetof(ArrayType, elemType) == 12 && sizeof(ArrayType) == 16);
static_assert(offsetof(PointerType, recordType) == 12 && sizeof(PointerType) == 16);
static_assert(sizeof(ProcType) == 12);

constexpr uint32_t makeTypeId(uint32_t nameOffset, uint32_t lev, TypeForm form, uint32_t attr = 0) {
    return nameOffset << 8 | (lev & 15) << 4 | (attr & 3) << 2 | static_cast<uint32_t>(form);
}
constexpr TypeForm typeForm(uint32_t id) { return static_cast<TypeForm>(id & 3); }
constexpr uint32_t typeAttr(uint32_t id) { return id >> 2 & 3; }
constexpr uint32_t typeLevel(uint32_t id) { return id >> 4 & 15; }
constexpr uint32_t typeNameOffset(uint32_t id) { return id >> 8; }

// base[15] of a record type below level 15 caches its detail descriptor.
namespace detailCache {
constexpr uint32_t notBuilt = 0;
constexpr uint32_t none = 1;
}  // namespace detailCache

// Detail fields that a record type declares itself, at most: the kernel
// gathers them in an array of this length, and the loader refuses more.
constexpr int maxOwnDetailFields = 32;

// Byte offset of method slot k from the tag (negative).
constexpr int32_t methodSlotOffset(int k) { return -4 * (k + 1); }
constexpr int32_t methodTableEnd = -1;  // the word below the last slot
constexpr int finalizerSlot = 0;

// The sentinel after n traced pointer offsets.
constexpr int32_t pointerSentinel(int32_t n) { return -4 * (n + 1); }
constexpr int32_t interfaceOffsetsEnd = -1;

#if UINTPTR_MAX == 0xFFFFFFFFu
// Method slot k of the type at tag.
inline uint32_t methodSlot(const void* tag, int k) { return reinterpret_cast<uint32_t>(VtMethodSlot(tag, k)); }
#endif

}  // namespace vt::abi
