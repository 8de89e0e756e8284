// Makes crafted copies of a code file that has a record type with a
// pointer field and a finalizer (the sample DemoRecords): each copy breaks
// one rule of the descriptors that the loader checks, or uses something the
// format allows that looks odd, and is named C and lowercase letters, as
// long as the original's name. For the real image to load one after the
// other.
//   crafted_files OUT_DIR GOOD.kmc
// writes OUT_DIR/NAME.kmc and prints one line "NAME CASE RESULT" per file:
// the loader's result code the copy must end in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "abi/code_file.h"
#include "abi/directory.h"
#include "abi/module.h"
#include "abi/type.h"
#include "code_file_edit.h"
#include "code_file_reader.h"

namespace {

using namespace vt::loader::test;
using vt::sdk::CodeFile;
using vt::sdk::FixupChain;
namespace cf = vt::abi::codeFile;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "crafted_files: %s\n", why.c_str());
    std::exit(2);
}

// A copy being crafted: the bytes of the header and blocks, and the parsed
// file whose lists and sections are written anew.
struct Copy {
    Bytes bytes;
    CodeFile file;

    size_t DescAt(int32_t off) const { return static_cast<size_t>(file.hs + file.ms + off); }
    size_t MetaAt(int32_t off) const { return static_cast<size_t>(file.hs + off); }
    int32_t DescLink(int32_t off) const { return -(file.ms + off); }
    // The chain of list l that patches the descriptor word at off, taken out of its list.
    FixupChain Take(int l, int32_t off) {
        auto& chains = file.fixupLists[static_cast<size_t>(l)];
        for (auto it = chains.begin(); it != chains.end(); ++it)
            if (it->locations.size() == 1 && it->locations[0].link == DescLink(off)) {
                FixupChain c = *it;
                chains.erase(it);
                return c;
            }
        Fail("no chain of its own patches descriptor word " + std::to_string(off));
    }
    // The meta offset that the descriptor's word at off is bound to.
    int32_t MetaOffsetOf(int32_t off) {
        FixupChain c = Take(cf::metaList, off);
        file.fixupLists[cf::metaList].push_back(c);
        return c.offset;
    }
    vt::sdk::ImportSection& Section(const std::string& module) {
        for (auto& s : file.importSections)
            if (s.module == module) return s;
        Fail("no import of " + module);
    }
};

// The first record type of the descriptor block with a pointer field: its offset.
int32_t RecordWithPointers(const Copy& c) {
    for (const auto& chain : c.file.fixupLists[cf::descriptorList]) {
        int32_t o = chain.offset;
        if (o < 0 || o + 88 > c.file.ds) continue;
        uint32_t id = Word(c.bytes, c.DescAt(o + 8));
        if (vt::abi::typeForm(id) == vt::abi::TypeForm::record && static_cast<int32_t>(Word(c.bytes, c.DescAt(o + 80))) >= 0)
            return o;
    }
    Fail("no record type with a pointer field");
}

struct Case {
    const char* name;
    int result;
    std::function<void(Copy&, int32_t rec)> craft;
};

const Case cases[] = {
    {"none", 0, [](Copy&, int32_t) {}},
    {"field-directory-in-code", 2,
     [](Copy& c, int32_t rec) {
         FixupChain ch = c.Take(cf::descriptorList, rec + 76);
         ch.offset = 0;
         c.file.fixupLists[cf::codeList].push_back(ch);
     }},
    {"wrong-sentinel", 2, [](Copy& c, int32_t rec) { SetWord(c.bytes, c.DescAt(rec + 84), static_cast<uint32_t>(-4)); }},
    {"pointer-outside-record", 2, [](Copy& c, int32_t rec) { SetWord(c.bytes, c.DescAt(rec + 80), 4096); }},
    {"finalizer-in-variables", 2,
     [](Copy& c, int32_t rec) {
         FixupChain ch = c.Take(cf::codeList, rec - 4);
         ch.offset = 0;
         c.file.fixupLists[cf::variableList].push_back(ch);
     }},
    {"detail-cache-set", 2, [](Copy& c, int32_t rec) { SetWord(c.bytes, c.DescAt(rec + 12 + 60), 1); }},
    {"reference-block-moved", 2,
     [](Copy& c, int32_t) {
         FixupChain ch = c.Take(cf::metaList, offsetof(vt::abi::Module, refBlock));
         ch.offset = 4;
         c.file.fixupLists[cf::metaList].push_back(ch);
     }},
    {"code-size-short", 2,
     [](Copy& c, int32_t) { SetWord(c.bytes, c.DescAt(offsetof(vt::abi::Module, codeSize)), static_cast<uint32_t>(c.file.cs - 4)); }},
    {"data-size-long", 2,
     [](Copy& c, int32_t) { SetWord(c.bytes, c.DescAt(offsetof(vt::abi::Module, dataSize)), static_cast<uint32_t>(c.file.vs + 16)); }},
    {"named-kernel", 2,
     [](Copy& c, int32_t) {
         const char kernel[] = "Kernel";
         for (size_t i = 0; i < sizeof kernel; ++i) c.bytes[c.DescAt(offsetof(vt::abi::Module, name)) + i] = static_cast<uint8_t>(kernel[i]);
     }},
    {"export-offset-far", 2,
     [](Copy& c, int32_t) {
         int32_t dir = c.MetaOffsetOf(offsetof(vt::abi::Module, exportDir));
         int32_t num = static_cast<int32_t>(Word(c.bytes, c.MetaAt(dir)));
         for (int32_t i = 0; i < num; ++i) {
             size_t e = c.MetaAt(dir + 4 + 16 * i);
             if (vt::abi::objMode(Word(c.bytes, e + 8)) == vt::abi::Mode::procedure) SetWord(c.bytes, e + 4, 0x100000);
         }
     }},
    {"pointer-global-outside", 2,
     [](Copy& c, int32_t) {
         int32_t table = c.MetaOffsetOf(offsetof(vt::abi::Module, pointerTable));
         SetWord(c.bytes, c.MetaAt(table), static_cast<uint32_t>(c.file.vs + 64));
     }},
    {"variables-beyond-memory", 6, [](Copy& c, int32_t) { SetWord(c.bytes, 24, 0x7FFFFFFF); }},
    {"code-addend-far", 2, [](Copy& c, int32_t) { c.file.fixupLists[cf::codeList].front().offset = c.file.cs + 100; }},
    {"dll-addend", 2, [](Copy& c, int32_t) { c.Section("$KERNEL32").entries.front().fixups.front().offset = 16; }},
    {"dll-constant", 0, [](Copy& c, int32_t) { c.Section("$KERNEL32").entries.push_back({1, "MAX_PATH", 520, 0, {}}); }},
    {"lone-table-end-in-descriptor", 0,
     [](Copy& c, int32_t) {
         constexpr int32_t ext = offsetof(vt::abi::Module, ext);
         SetWord(c.bytes, c.DescAt(ext), vt::abi::fixupWord(vt::abi::fixTableEnd, 8));
         FixupChain ch;
         ch.locations.push_back({c.DescLink(ext), vt::abi::fixTableEnd});
         c.file.fixupLists[cf::codeList].push_back(ch);
     }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) Fail("usage: crafted_files OUT_DIR GOOD.kmc");
    std::ifstream in(argv[2], std::ios::binary);
    Copy good{Bytes(std::istreambuf_iterator<char>(in), {}), {}};
    if (std::string why = vt::sdk::readCodeFile(good.bytes, good.file); !why.empty()) Fail(std::string(argv[2]) + ": " + why);
    const int32_t rec = RecordWithPointers(good);
    int n = 0;
    for (const Case& k : cases) {
        Copy c = good;
        std::string name(good.file.name.size(), 'a');
        name[0] = 'C';
        for (int i = n++, at = static_cast<int>(name.size()) - 1; i > 0; i /= 26, --at) name[static_cast<size_t>(at)] = static_cast<char>('a' + i % 26);
        Rename(c.file, c.bytes, name);
        k.craft(c, rec);
        Bytes out = WithLists(c.bytes, c.file);
        std::ofstream o(std::string(argv[1]) + "/" + name + ".kmc", std::ios::binary);
        o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!o) Fail("cannot write " + name);
        std::printf("%s %s %d\n", name.c_str(), k.name, k.result);
    }
    return 0;
}
