// Code files made by hand for the loader's tests: a header, the three
// blocks with a well-formed module descriptor, the six fixup lists and the
// import sections, each part replaceable so that a test can damage it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi/code_file.h"
#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/module.h"

namespace vt::loader::test {

inline void PutWord(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    if (v.size() < at + 4) v.resize(at + 4);
    std::memcpy(v.data() + at, &w, 4);
}
inline uint32_t GetWord(const std::vector<uint8_t>& v, size_t at) {
    uint32_t w;
    std::memcpy(&w, v.data() + at, 4);
    return w;
}

struct Chain {
    int32_t link, offset;
};

struct ImportEntry {
    int32_t mode;
    std::string name;
    int32_t fprint;
    int32_t opt = 0;
    std::vector<Chain> fixups = {};
};

// A module without code beyond one byte: its descriptor lies at offset 0 of
// the descriptor block and its tables in the meta block, which starts with
// the reference block ("$$" and the end byte), then an empty export
// directory, the pointer table (-1), the import array and the name table. The descriptor's address
// fields are bound by the meta, code and variable lists.
struct CodeFileBuilder {
    std::string name = "M";
    std::vector<std::string> imports;
    std::vector<uint8_t> meta, desc, code;
    int32_t vs = 16;
    std::vector<std::vector<Chain>> lists = std::vector<std::vector<Chain>>(6);
    std::vector<std::vector<ImportEntry>> sections;
    std::vector<uint8_t> beforeBlocks;  // skipped bytes between the header names and hs
    // Header words that a test replaces; keep leaves the real value.
    static constexpr int32_t keep = INT32_MIN;
    int32_t tag = static_cast<int32_t>(abi::codeFile::tag), processor = 10, hs = keep, ms = keep, ds = keep, cs = keep;
    int32_t importCount = keep;

    static constexpr uint32_t refAt = 0, exportAt = 8, pointersAt = 12, importsAt = 16;

    CodeFileBuilder() {
        meta = {0xFC, 0x01, '$', '$', 0, 0, 0, 0};  // "$$" ending at code offset 1, then the end byte
        PutWord(meta, exportAt, 0);                // num = 0
        code = {0xC3, 0, 0, 0};
        desc.assign(offsetof(abi::Module, name) + 4, 0);
        std::memcpy(desc.data() + offsetof(abi::Module, name), name.c_str(), name.size() + 1);
        PutWord(desc, offsetof(abi::Module, refSize), 5);
        PutWord(desc, offsetof(abi::Module, codeSize), 4);
        PutWord(desc, offsetof(abi::Module, dataSize), 16);
    }

    // The descriptor's table addresses, bound through the meta list, and
    // code and data through the code and variable lists.
    void BindDescriptor() {
        PutWord(meta, pointersAt, static_cast<uint32_t>(-1));
        int32_t nameAt = static_cast<int32_t>(importsAt + 4 * imports.size());
        meta.resize(static_cast<size_t>(nameAt) + 1, 0);
        PutWord(desc, offsetof(abi::Module, importCount), static_cast<uint32_t>(imports.size()));
        struct Field {
            size_t at;
            int list;
            int32_t offset;
        } fields[] = {
            {offsetof(abi::Module, refBlock), abi::codeFile::metaList, static_cast<int32_t>(refAt)},
            {offsetof(abi::Module, exportDir), abi::codeFile::metaList, static_cast<int32_t>(exportAt)},
            {offsetof(abi::Module, pointerTable), abi::codeFile::metaList, static_cast<int32_t>(pointersAt)},
            {offsetof(abi::Module, importTable), abi::codeFile::metaList, static_cast<int32_t>(importsAt)},
            {offsetof(abi::Module, nameTable), abi::codeFile::metaList, nameAt},
            {offsetof(abi::Module, code), abi::codeFile::codeList, 0},
            {offsetof(abi::Module, procOrigin), abi::codeFile::codeList, 0},
            {offsetof(abi::Module, data), abi::codeFile::variableList, 0},
            {offsetof(abi::Module, varOrigin), abi::codeFile::variableList, 0},
        };
        for (const Field& f : fields) AbsoluteFixup(f.list, DescLink(f.at), f.offset);
    }

    int32_t DescLink(size_t off) const { return -static_cast<int32_t>(meta.size() + off); }

    // A one-location chain of kind 100 at link.
    void AbsoluteFixup(int list, int32_t link, int32_t offset) {
        Mark(link, abi::fixAbsolute, 0);
        lists[static_cast<size_t>(list)].push_back({link, offset});
    }

    // Writes the chain word (kind, next link) at the place link names.
    void Mark(int32_t link, int32_t kind, int32_t next) { PutWord(Block(link), Offset(link), abi::fixupWord(kind, next)); }

    std::vector<uint8_t>& Block(int32_t link) {
        if (link > 0) return code;
        return static_cast<size_t>(-link) < meta.size() ? meta : desc;
    }
    size_t Offset(int32_t link) const {
        if (link > 0) return static_cast<size_t>(link);
        size_t l = static_cast<size_t>(-static_cast<int64_t>(link));
        return l < meta.size() ? l : l - meta.size();
    }

    static void Name(std::vector<uint8_t>& out, const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    static void List(std::vector<uint8_t>& out, const std::vector<Chain>& l) {
        for (const Chain& c : l) {
            abi::writeCompressed(out, c.link);
            abi::writeCompressed(out, c.offset);
        }
        abi::writeCompressed(out, 0);
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> h(28, 0);
        abi::writeCompressed(h, importCount != keep ? importCount : static_cast<int32_t>(imports.size()));
        Name(h, name);
        for (const std::string& i : imports) Name(h, i);
        h.insert(h.end(), beforeBlocks.begin(), beforeBlocks.end());
        int32_t words[] = {tag,
                           processor,
                           hs != keep ? hs : static_cast<int32_t>(h.size()),
                           ms != keep ? ms : static_cast<int32_t>(meta.size()),
                           ds != keep ? ds : static_cast<int32_t>(desc.size()),
                           cs != keep ? cs : static_cast<int32_t>(code.size()),
                           vs};
        for (int i = 0; i < 7; ++i) PutWord(h, 4 * static_cast<size_t>(i), static_cast<uint32_t>(words[i]));
        std::vector<uint8_t> f = h;
        for (const auto* b : {&meta, &desc, &code}) f.insert(f.end(), b->begin(), b->end());
        for (const auto& l : lists) List(f, l);
        for (size_t i = 0; i < imports.size(); ++i) {
            if (i < sections.size())
                for (const ImportEntry& e : sections[i]) {
                    abi::writeCompressed(f, e.mode);
                    Name(f, e.name);
                    abi::writeCompressed(f, e.fprint);
                    if (e.mode == 2) abi::writeCompressed(f, e.opt);
                    if (e.mode != 1) List(f, e.fixups);
                }
            abi::writeCompressed(f, 0);
        }
        return f;
    }
};

}  // namespace vt::loader::test
