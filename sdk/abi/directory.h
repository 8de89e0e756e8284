// Export directories, field directories and the meta objects in them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt::abi {

// The object's kind, bits 0-3 of ObjDesc::id.
enum class Mode : uint32_t { constant = 1, type = 2, variable = 3, procedure = 4, field = 5 };

// Bits 4-7 of ObjDesc::id.
enum class Visibility : uint32_t { hidden = 1, readOnly = 2, exported = 4 };

struct ObjDesc {
    int32_t fprint;
    int32_t offset;  // offset from the origin, field offset, or second fingerprint
    uint32_t id;     // name offset * 256 + visibility * 16 + mode
    uint32_t typ;    // descriptor address, basic type code below 256, or 0
};

static_assert(sizeof(ObjDesc) == 16);
static_assert(offsetof(ObjDesc, fprint) == 0);
static_assert(offsetof(ObjDesc, offset) == 4);
static_assert(offsetof(ObjDesc, id) == 8);
static_assert(offsetof(ObjDesc, typ) == 12);

constexpr int32_t maxDirectoryEntries = 1000000;

// The order of an export directory: names compared as unsigned bytes, so a
// name sorts before every longer name that begins with it.
constexpr bool namesInOrder(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

static_assert(namesInOrder("", "A") && namesInOrder("Z", "a") && namesInOrder("ab", "abc") && !namesInOrder("\xE0", "a"));

// Only ever reached through an address; no directory is this large.
struct Directory {
    int32_t num;
    ObjDesc obj[maxDirectoryEntries];
};

static_assert(offsetof(Directory, obj) == 4);

constexpr uint32_t makeObjId(uint32_t nameOffset, Visibility vis, Mode mode) {
    return nameOffset << 8 | static_cast<uint32_t>(vis) << 4 | static_cast<uint32_t>(mode);
}
constexpr Mode objMode(uint32_t id) { return static_cast<Mode>(id & 15); }
constexpr Visibility objVisibility(uint32_t id) { return static_cast<Visibility>(id >> 4 & 15); }
constexpr uint32_t objNameOffset(uint32_t id) { return id >> 8; }

static_assert(makeObjId(3, Visibility::exported, Mode::procedure) == 3 * 256 + 4 * 16 + 4);

}  // namespace vt::abi
