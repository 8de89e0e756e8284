// Code files (.kmc): one module's meta, descriptor and code blocks, the
// places in them that are patched once the module's memory is known
// (fixups), and what the module imports.
//
//   word tag, word processor, words hs ms ds cs vs, compressed import count n,
//   module name, n import names, [up to hs: skipped]
//   meta block (ms), descriptor block (ds), code block (cs)
//   six fixup lists (NewRec, NewArr, meta, descriptor, code, variable block)
//   one import section per import
//
// A fixup list is groups (compressed first link, compressed offset) ended by
// a link of 0; each chain runs through the words of the loaded blocks, whose
// top 8 bits hold the fixup kind and whose low 24 bits (signed) the next link.
// A link > 0 is an offset in the code block; a link -l < 0 an offset l in the
// meta block when l < ms, else l - ms in the descriptor block.
//
// An import section is entries (compressed mode, name, compressed fprint,
// [types: compressed opt], [types, variables, procedures: fixup list]) ended
// by a compressed 0. An import name beginning with "$" names a Windows DLL.
#pragma once
#include <cstdint>

#include "../include/veltrane/code_file_tag.h"

namespace vt::abi {

namespace codeFile {
constexpr uint32_t tag = VT_CODE_FILE_TAG;
constexpr uint32_t processor = VT_CODE_FILE_PROCESSOR;
constexpr int fixupListCount = 6;
enum FixupList { newRecList, newArrList, metaList, descriptorList, codeList, variableList };
constexpr int32_t maxLink = (1 << 23) - 1;  // links live in 24 signed bits
// The most of the meta, descriptor and code blocks that the loader reads
// (each, and meta and code together); the variable block is not read.
constexpr int32_t blockWindow = 1 << 24;

// The blocks of a loaded module; links name words of the first three.
enum class Block { meta, descriptor, code, variable };

// The link that names offset off of block b, or 0 when none can (the first
// word of the code and meta blocks, the variable block). It may lie beyond
// maxLink, which a chain cannot reach.
constexpr int64_t linkOf(Block b, int64_t off, int64_t ms) {
    switch (b) {
        case Block::code: return off;
        case Block::meta: return -off;
        case Block::descriptor: return -(ms + off);
        case Block::variable: break;
    }
    return 0;
}

struct LinkPlace {
    Block block;
    int64_t offset;
};

constexpr LinkPlace placeOfLink(int32_t link, int64_t ms) {
    if (link > 0) return {Block::code, link};
    int64_t l = -static_cast<int64_t>(link);
    return l < ms ? LinkPlace{Block::meta, l} : LinkPlace{Block::descriptor, l - ms};
}

static_assert(placeOfLink(static_cast<int32_t>(linkOf(Block::descriptor, 8, 100)), 100).offset == 8);
static_assert(placeOfLink(static_cast<int32_t>(linkOf(Block::meta, 99, 100)), 100).block == Block::meta);
constexpr char dllPrefix = '$';
constexpr char kernelImport[] = "$$";
// Bit 0 of a type entry's opt: compare with the second fingerprint.
// A value above 1: the type must be exported (visibility 4).
constexpr int32_t optSecondFingerprint = 1;
}  // namespace codeFile

enum FixupKind : int32_t {
    fixAbsolute = 100,      // adr + offset
    fixRelative = 101,      // adr + offset - linkadr - 4
    fixIndirect = 102,      // the word at adr + offset
    fixTable = 103,         // adr + own low 24 bits; the next location is link + 4
    fixTableEnd = 104,      // adr + own low 24 bits; the chain ends
    fixIndirectPlus = 105,  // the word at adr + 2, plus offset
    fixSplit = 106,         // a split address over two words
};

constexpr uint32_t fixupWord(int32_t kind, int32_t nextLink) {
    return static_cast<uint32_t>(kind) << 24 | (static_cast<uint32_t>(nextLink) & 0xFFFFFF);
}
constexpr int32_t fixupKind(uint32_t word) { return static_cast<int8_t>(word >> 24); }
constexpr int32_t fixupNext(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }

static_assert(fixupKind(fixupWord(fixRelative, -300)) == fixRelative && fixupNext(fixupWord(fixRelative, -300)) == -300);

}  // namespace vt::abi
