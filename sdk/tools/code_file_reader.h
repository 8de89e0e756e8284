// Takes a code file apart without trusting it: every count, size, link and
// chain is checked against the file, so a damaged file ends the reading
// with a message that says where it stops making sense, never with a read
// outside the file. The dumper and the tests read code files with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../abi/code_file.h"

namespace vt::sdk {

struct ChainLocation {
    int32_t link;
    int32_t kind;
};

struct FixupChain {
    int32_t offset = 0;
    std::vector<ChainLocation> locations;  // in chain order
};

struct ImportEntry {
    int32_t mode = 0;
    std::string name;
    int32_t fprint = 0;
    int32_t opt = 0;
    std::vector<FixupChain> fixups;  // empty for constants
};

struct ImportSection {
    std::string module;
    std::vector<ImportEntry> entries;
};

struct CodeFile {
    uint32_t tag = 0, processor = 0;
    int32_t hs = 0, ms = 0, ds = 0, cs = 0, vs = 0;
    std::string name;
    std::vector<std::string> imports;
    std::vector<uint8_t> meta, descriptor, code;
    std::vector<std::vector<FixupChain>> fixupLists;  // up to six, in file order
    std::vector<ImportSection> importSections;
    size_t end = 0;  // where the last import section ends; the loader reads nothing after it
};

using Block = abi::codeFile::Block;
const char* blockName(Block b);  // "meta", "descriptor", "code", "variable"
// The bytes of the meta, descriptor or code block.
const std::vector<uint8_t>& blockBytes(const CodeFile& f, Block b);

// Reads as much of the file as makes sense into out. Returns "" when the
// whole file was read, else what is wrong and at which file position.
std::string readCodeFile(const std::vector<uint8_t>& bytes, CodeFile& out);

}  // namespace vt::sdk
