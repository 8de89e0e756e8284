// The module descriptor: one per module, at the start of its descriptor block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "adr.h"

namespace vt::abi {

struct Directory;

constexpr int nameLen = 256;  // a Name holds at most 255 bytes and its terminator
using Name = char[nameLen];

// Year, month, day, hour, minute, second.
struct ModuleTime {
    int16_t year, month, day, hour, minute, second;
};

// Bits of Module::flags. Bits 0-15 belong to the compiler and are kept as
// they are; every module of the boot image carries compilerOptions there.
namespace moduleFlag {
constexpr uint32_t initDone = 1u << 16;
constexpr uint32_t dynamic = 1u << 17;
constexpr uint32_t dllImage = 1u << 24;
constexpr uint32_t globalIPtrs = 1u << 30;
constexpr uint32_t compilerOptions = 0x7D;
}  // namespace moduleFlag

struct Module {
    Adr<Module> next;
    uint32_t flags;
    int32_t importers;  // -1 once unloaded
    ModuleTime compiled;
    ModuleTime loaded;
    uint32_t ext;
    uint32_t term;  // entry of the terminator, or 0
    int32_t importCount;
    int32_t pointerCount;
    int32_t codeSize;
    int32_t dataSize;
    int32_t refSize;
    Adr<uint8_t> code;
    Adr<uint8_t> data;
    Adr<uint8_t> refBlock;
    uint32_t procOrigin;
    uint32_t varOrigin;
    Adr<char> nameTable;
    Adr<int32_t> pointerTable;
    Adr<Adr<Module>> importTable;
    Adr<Directory> exportDir;
    // Only the bytes up to the terminator, padded to a multiple of 4, are
    // part of a compiled descriptor; nothing past the terminator is read.
    char name[nameLen];
};

static_assert(offsetof(Module, next) == 0);
static_assert(offsetof(Module, flags) == 4);
static_assert(offsetof(Module, importers) == 8);
static_assert(offsetof(Module, compiled) == 12 && sizeof(ModuleTime) == 12);
static_assert(offsetof(Module, loaded) == 24);
static_assert(offsetof(Module, ext) == 36);
static_assert(offsetof(Module, term) == 40);
static_assert(offsetof(Module, importCount) == 44);
static_assert(offsetof(Module, pointerCount) == 48);
static_assert(offsetof(Module, codeSize) == 52);
static_assert(offsetof(Module, dataSize) == 56);
static_assert(offsetof(Module, refSize) == 60);
static_assert(offsetof(Module, code) == 64);
static_assert(offsetof(Module, data) == 68);
static_assert(offsetof(Module, refBlock) == 72);
static_assert(offsetof(Module, procOrigin) == 76);
static_assert(offsetof(Module, varOrigin) == 80);
static_assert(offsetof(Module, nameTable) == 84);
static_assert(offsetof(Module, pointerTable) == 88);
static_assert(offsetof(Module, importTable) == 92);
static_assert(offsetof(Module, exportDir) == 96);
static_assert(offsetof(Module, name) == 100);

// Size of a compiled descriptor whose name has the given length (without terminator).
constexpr uint32_t moduleDescSize(uint32_t nameLength) {
    return offsetof(Module, name) + ((nameLength + 1 + 3) & ~3u);
}

}  // namespace vt::abi
