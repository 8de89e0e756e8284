// Damaged COFF objects and archives: each is refused with the file, the
// section or symbol and the reason, and none makes the linker (built with
// the sanitizers here) read or write outside what it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "c_module_fixture.h"

using namespace vt::test;

namespace {

const char* decl = "module M\nvar count: int32\n";
// The length is known only at run time, which keeps the compiler from expanding the copy inline.
// The object therefore refers to _memcpy, and the link has to open the archive that the second
// test damages.
const char* source =
    "#include <veltrane/module.h>\n"
    "char from[64], to[64];\n"
    "int32_t M_count;\n"
    "VT_MODULE_BODY(M) { __builtin_memcpy(to, from, (uint32_t)M_count); M_count = to[1]; }\n";

using Bytes = std::vector<uint8_t>;

// Little-endian, as COFF stores its numbers. The top byte is widened before the shift so that it
// cannot overflow an int.
uint32_t u32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; }
uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Where the parts of an i386 COFF object lie.
struct Layout {
    // Keeps a reference, not a copy, and computes each place anew from the bytes as they are now.
    // A damage function must therefore look up a place before it changes the header fields that
    // lead there.
    explicit Layout(const Bytes& b) : b(b) {}
    const Bytes& b;
    // The section table follows the 20-byte file header and the optional header, whose size is at
    // 16. With that size set to 0xFFF0 the table would start at 20 + 65520 = 65540, the offset one
    // case expects in the message.
    size_t sections() const { return 20 + u16(b, 16); }
    // Gives the file offset of the section's 40-byte header, to which the cases add field offsets:
    // 16 for the size, 20 for the contents, 24 for the relocations, 32 for their count, 36 for the
    // flags.
    size_t section(const std::string& name) const {
        // A name of eight characters has no terminating zero, so the text is cut at eight before
        // the comparison, which accepts any section whose name starts with the one asked for.
        for (size_t i = 0; i < u16(b, 2); ++i)
            if (std::string(reinterpret_cast<const char*>(&b[sections() + 40 * i])).substr(0, 8).rfind(name, 0) == 0) return sections() + 40 * i;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    size_t symbols() const { return u32(b, 8); }
    // The string table has no pointer of its own; it starts right after the last 18-byte symbol
    // record.
    size_t strings() const { return symbols() + 18 * u32(b, 12); }
    size_t lastSymbol() const {
        size_t last = 0;
        // Byte 17 of a record counts the auxiliary records behind it, which must be stepped over
        // because they are not symbols. If 20 records end with a symbol at 18 and its one
        // auxiliary record, the result is record 18, not 19.
        for (size_t i = 0; i < u32(b, 12); i += 1 + b[symbols() + 18 * i + 17]) last = symbols() + 18 * i;
        return last;
    }
    // The symbol table entry of a symbol with a long name.
    size_t symbol(const std::string& name) const {
        for (size_t i = 0; i < u32(b, 12); i += 1 + b[symbols() + 18 * i + 17]) {
            size_t at = symbols() + 18 * i;
            // Four zero bytes mean that the name lies in the string table, at the offset in the
            // next four. Names of up to eight characters are stored in the record itself and are
            // not found here; _M_Body@0 has nine.
            if (u32(b, at) == 0 && std::string(reinterpret_cast<const char*>(&b[strings() + u32(b, at + 4)])) == name) return at;
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// linker opens the file.
void writeFile(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size())); }

// Links an object file that already exists, where Scratch::refusal would compile one from source
// and so leave no chance to damage it. An empty result means that the link succeeded; an exception
// other than LinkError passes through and fails the test.
std::string linkRefusal(const Scratch& s, const std::string& object, const std::vector<std::string>& archives) {
    vt::sdk::LinkInput in;
    in.declarations = s.write("M.decl", decl);
    in.objects = {object};
    in.archives = archives;
    try {
        vt::sdk::linkModule(in);
    } catch (const vt::sdk::LinkError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(DamagedObjects, EachIsRefusedWithWhereAndWhy) {
    Scratch s;
    std::string good = s.compile("m", source);
    std::vector<std::string> archives = s.archives();
    // Without this check a refusal for some unrelated reason could be taken for the effect of the
    // damage.
    ASSERT_EQ(linkRefusal(s, good, archives), "") << "the undamaged object links";
    const Bytes original = readFile(good);

    // Large values are chosen to catch sums that wrap: a four-byte field at 0xFFFFFFFE would end
    // at 2 in 32-bit arithmetic and seem to lie inside the section. The section number 0xFFF0
    // reads as -16 because the field is signed.
    struct {
        const char* what;
        std::function<void(Bytes&, const Layout&)> damage;
        const char* message;
    } cases[] = {
        {"another machine", [](Bytes& b, const Layout&) { put16(b, 0, 0x8664); }, "not an i386 COFF object"},
        {"a file header cut short", [](Bytes& b, const Layout&) { b.resize(12); }, "truncated file header at file offset 0"},
        {"a section number beyond the section table",
         [](Bytes& b, const Layout& l) { put16(b, l.symbol("_M_Body@0") + 12, 99); }, "(_M_Body@0): section number 99, but the object has"},
        {"a negative section number", [](Bytes& b, const Layout& l) { put16(b, l.symbol("_M_Body@0") + 12, 0xFFF0); }, "section number -16"},
        {"a symbol value beyond its section",
         [](Bytes& b, const Layout& l) { put32(b, l.symbol("_M_Body@0") + 8, 0xFFFFFF00u); }, "(_M_Body@0): value 4294967040 lies beyond the end of section"},
        {"a relocation offset near 2^32",
         [](Bytes& b, const Layout& l) { put32(b, u32(b, l.section(".text$0") + 24), 0xFFFFFFFEu); }, ": .text$0+4294967294: relocation to"},
        {"a relocation to a symbol that does not exist",
         [](Bytes& b, const Layout& l) { put32(b, u32(b, l.section(".text$0") + 24) + 4, 0x7FFFFFFF); }, "relocation to symbol 2147483647, which does not exist"},
        {"relocations beyond the file", [](Bytes& b, const Layout& l) { put32(b, l.section(".text$0") + 24, 0xFFFFFFF0u); },
         "relocations at file offset 4294967280 lie beyond the end of the file"},
        {"an extended relocation count beyond the file",
         [](Bytes& b, const Layout& l) {
             // A count of 0xFFFF together with this flag says that the true count is in the first
             // relocation's address field. At 10 bytes each, 0x40000000 relocations take
             // 10737418240 bytes, which is more than 32 bits can hold.
             size_t h = l.section(".text$0");
             put16(b, h + 32, 0xFFFF);
             put32(b, h + 36, u32(b, h + 36) | 0x01000000);
             put32(b, u32(b, h + 24), 0x40000000);
         },
         "relocations at file offset"},
        {"section contents beyond the file", [](Bytes& b, const Layout& l) { put32(b, l.section(".text$0") + 20, static_cast<uint32_t>(b.size() - 2)); },
         "(.text$0): its "},
        {"a section size near 2^32", [](Bytes& b, const Layout& l) { put32(b, l.section(".text$0") + 16, 0xFFFFFFF0u); }, "lie beyond the end of the file"},
        {"code without contents", [](Bytes& b, const Layout& l) { put32(b, l.section(".text$0") + 20, 0); }, "section .text$0 has "},
        {"uninitialised data of 4 GB", [](Bytes& b, const Layout& l) { put32(b, l.section(".bss") + 16, 0xFFFFFFF0u); },
         "section .bss does not fit: the variable block would exceed 2147483647 bytes"},
        {"a section table beyond the file", [](Bytes& b, const Layout&) { put16(b, 16, 0xFFF0); }, "truncated section header at file offset 65540"},
        {"more sections than the file holds", [](Bytes& b, const Layout&) { put16(b, 2, 0xFFFF); }, "lie beyond the end of the file"},
        {"a symbol table beyond the file", [](Bytes& b, const Layout&) { put32(b, 12, 0x10000000); }, "truncated symbol table"},
        {"a string table larger than the file", [](Bytes& b, const Layout& l) { put32(b, l.strings(), 0x7FFFFFFF); }, "truncated string table"},
        {"a long name outside the string table",
         [](Bytes& b, const Layout& l) { put32(b, l.symbol("_M_Body@0") + 4, 0x00FFFFFF); }, "name at string table offset 16777215, outside the string table"},
        {"a long name without its end",
         [](Bytes& b, const Layout& l) {
             // Cuts the file at the end of the string table, whose first word is its size
             // including that word, then overwrites the last terminator, so the last name runs to
             // the end of the file.
             b.resize(l.strings() + u32(b, l.strings()));
             b.back() = 'x';
         },
         "unterminated name"},
        {"auxiliary records past the table",
         [](Bytes& b, const Layout& l) { b[l.lastSymbol() + 17] = 200; }, "auxiliary records run past the end of the symbol table"},
    };
    for (auto& c : cases) {
        // Starts from the intact bytes each time, so that one case's damage does not carry over
        // into the next.
        Bytes damaged = original;
        c.damage(damaged, Layout(damaged));
        std::string path = (s.dir() / "damaged.o").string();
        writeFile(path, damaged);
        std::string e = linkRefusal(s, path, archives);
        // If the linker accepts the object, the message is empty and this search fails, so
        // acceptance is reported too.
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << "\ngot: " << e << "\nwanted: " << c.message;
        EXPECT_EQ(e.rfind(path, 0), 0u) << c.what << ": the message does not begin with the file: " << e;
    }
}

TEST(DamagedArchives, EachIsRefusedWithWhereAndWhy) {
    Scratch s;
    std::string object = s.compile("m", source);
    std::string runtime = s.archives().front();
    const Bytes original = readFile(runtime);
    // The symbol index: a big-endian count, the members' offsets, the names.
    const size_t index = 8 + 60;
    // The index is the first member, so its contents start at 68, after the 8-byte signature and a
    // 60-byte header.
    auto count = [&](const Bytes& b) { return static_cast<uint32_t>(b[index] << 24 | b[index + 1] << 16 | b[index + 2] << 8 | b[index + 3]); };
    // Returns where the index stores the symbol's member offset, not the offset itself, so that a
    // case can overwrite it. The nth name belongs to the nth slot; with 3 symbols the names start
    // at 68 + 4 + 12 = 84.
    auto offsetOf = [&](const Bytes& b, const std::string& symbol) {
        size_t name = index + 4 + 4 * count(b);
        for (uint32_t i = 0; i < count(b); ++i) {
            std::string n(reinterpret_cast<const char*>(&b[name]));
            if (n == symbol) return index + 4 + 4 * i;
            name += n.size() + 1;
        }
        ADD_FAILURE() << "no " << symbol << " in the index";
        return size_t{0};
    };
    auto setBig = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // Follows the slot to the member's header. Its size field is 48 bytes in, and the object
    // begins after 60.
    auto member = [&](const Bytes& b) { return static_cast<size_t>(b[offsetOf(b, "_memcpy")] << 24 | b[offsetOf(b, "_memcpy") + 1] << 16 |
                                                                   b[offsetOf(b, "_memcpy") + 2] << 8 | b[offsetOf(b, "_memcpy") + 3]); };
    struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"no archive", [](Bytes& b) { b[0] = '?'; }, ": not an archive"},
        {"a symbol index count too large", [&](Bytes& b) { setBig(b, index, 0x40000000); }, ": bad symbol index"},
        {"a member beyond the archive", [&](Bytes& b) { setBig(b, offsetOf(b, "_memcpy"), 0xFFFFFF00u); },
         ": member of _memcpy at file offset 4294967040 lies outside the archive"},
        {"a member offset that is no member header", [&](Bytes& b) { setBig(b, offsetOf(b, "_memcpy"), 9); }, ": member of _memcpy at file offset 9: no member header there"},
        {"a member larger than the archive", [&](Bytes& b) { std::memcpy(&b[member(b) + 48], "9999999999", 10); }, "run past the end of the archive"},
        {"a member that does not define what the index names it for",  // found by fuzz_object: the linker pulled it forever
         [&](Bytes& b) {
             // The index at the front also holds this name, so the search runs from the back to
             // reach the member's own symbol. Index 6 is the final y: the member now defines
             // _memcpz while the index still promises _memcpy.
             std::string text(b.begin(), b.end());
             b[text.rfind(std::string("_memcpy\0", 8)) + 6] = 'z';
         },
         "(_memcpy): the archive's symbol index names this member for _memcpy, which it does not define"},
        {"a damaged member", [&](Bytes& b) { put16(b, member(b) + 60, 0x8664); }, "(_memcpy): not an i386 COFF object"},
        {"a symbol index larger than the archive", [&](Bytes& b) { std::memcpy(&b[8 + 48], "999999999 ", 10); }, ": truncated symbol index"},
    };
    for (auto& c : cases) {
        Bytes damaged = original;
        c.damage(damaged);
        std::string path = (s.dir() / "damaged.a").string();
        writeFile(path, damaged);
        // The object is intact and needs _memcpy, which makes the linker consult the damaged
        // archive.
        std::string e = linkRefusal(s, object, {path});
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << "\ngot: " << e << "\nwanted: " << c.message;
        EXPECT_EQ(e.rfind(path, 0), 0u) << c.what << ": the message does not begin with the file: " << e;
    }
}
