// Editing real code files for the loader's scenarios: words of the file,
// the file position of a fixup link, renaming a copy (in the header and in
// the module descriptor, the same length, so that nothing else moves), and
// writing the fixup lists and import sections anew from a parsed file, so
// that a chain can change its addend or its list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/module.h"
#include "code_file_reader.h"

namespace vt::loader::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Word(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

inline void SetWord(Bytes& b, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// The file position of the word at a fixup link.
inline size_t PosOf(const sdk::CodeFile& f, int32_t link) {
    return link > 0 ? static_cast<size_t>(f.hs + f.ms + f.ds + link) : static_cast<size_t>(f.hs - link);
}

// The end of the header's import count, a compressed number at 28.
inline size_t CountEnd(const Bytes& b) {
    size_t at = 28;
    while (b[at] & 0x80) ++at;
    return at + 1;
}

inline void Rename(const sdk::CodeFile& f, Bytes& b, const std::string& name) {
    size_t header = CountEnd(b);
    size_t desc = static_cast<size_t>(f.hs + f.ms) + offsetof(abi::Module, name);
    for (size_t i = 0; i < name.size(); ++i) b[header + i] = b[desc + i] = static_cast<uint8_t>(name[i]);
}

// The header and blocks of b, then f's fixup lists and import sections.
inline Bytes WithLists(const Bytes& b, const sdk::CodeFile& f) {
    Bytes out(b.begin(), b.begin() + (f.hs + f.ms + f.ds + f.cs));
    auto list = [&](const std::vector<sdk::FixupChain>& chains) {
        for (const auto& c : chains) {
            abi::writeCompressed(out, c.locations.front().link);
            abi::writeCompressed(out, c.offset);
        }
        abi::writeCompressed(out, 0);
    };
    for (const auto& l : f.fixupLists) list(l);
    for (const auto& s : f.importSections) {
        for (const auto& e : s.entries) {
            abi::writeCompressed(out, e.mode);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.push_back(0);
            abi::writeCompressed(out, e.fprint);
            if (e.mode == static_cast<int32_t>(abi::Mode::type)) abi::writeCompressed(out, e.opt);
            if (e.mode != static_cast<int32_t>(abi::Mode::constant)) list(e.fixups);
        }
        abi::writeCompressed(out, 0);
    }
    return out;
}

}  // namespace vt::loader::test
