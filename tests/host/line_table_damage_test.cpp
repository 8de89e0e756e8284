// Damaged line tables and debug information: each is refused with the
// object, the section and the reason, and none makes the linker (built
// with the sanitizers here) read outside what it was given.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "c_module_fixture.h"

using namespace vt::test;

namespace {

// The names here and in the source must change together: M_count and M_Run below carry the
// declared module's name M as their prefix.
const char* decl = "module M\nvar count: int32\nproc Run(x: int32): int32\n";
const char* source =
    "#include <veltrane/module.h>\n"
    "int32_t M_count;\n"
    "int32_t VT_CALL M_Run(int32_t x) {\n"
    "    int32_t y = x * 3;\n"
    "    return y + M_count;\n"
    "}\n"
    "VT_MODULE_BODY(M) { M_count = M_Run(2); }\n";

using Bytes = std::vector<uint8_t>;

// Joins four bytes, lowest first. The top byte is widened to uint32_t before the shift, because a
// byte of 0x80 or more shifted by 24 does not fit the int it would be promoted to. The offset must
// have four bytes behind it.
uint32_t u32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; }
uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// Overwrites in place and never changes the object's length, so the section and symbol offsets
// found before a damage still hold after it.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a section's contents lie in an i386 COFF object; long names ("/4") through the string table.
size_t sectionData(const Bytes& b, const std::string& name, uint32_t* size = nullptr) {
    // The section headers follow the 20-byte file header and the optional header, whose size
    // stands at 16. The string table has no pointer of its own: it begins right after the symbols,
    // 18 bytes each, from the table's offset at 8 and the count at 12.
    size_t headers = 20 + u16(b, 16), strings = u32(b, 8) + 18 * u32(b, 12);
    for (size_t i = 0; i < u16(b, 2); ++i) {
        size_t h = headers + 40 * i;
        // A name of exactly eight characters fills the field without a terminating zero, so the
        // length is bounded by 8.
        std::string n(reinterpret_cast<const char*>(&b[h]), strnlen(reinterpret_cast<const char*>(&b[h]), 8));
        // The decimal number counts from the start of the string table, its own size word
        // included, so it is added to strings as it stands: "/4" is the first string.
        if (n[0] == '/') n = reinterpret_cast<const char*>(&b[strings + std::stoul(n.substr(1))]);
        if (n == name) {
            if (size) *size = u32(b, h + 16);
            return u32(b, h + 20);
        }
    }
    // This records a failure but does not stop the test; the caller goes on with offset 0.
    ADD_FAILURE() << "no section " << name;
    return 0;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes as damaged.o, links that one object and returns the error's text. An empty
// string means that the link went through, which then fails both message checks of the caller.
std::string refusal(const Scratch& s, const Bytes& object) {
    std::string path = (s.dir() / "damaged.o").string();
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before linkModule reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(object.data()), static_cast<std::streamsize>(object.size()));
    vt::sdk::LinkInput in;
    in.declarations = s.write("M.decl", decl);
    in.objects = {path};
    try {
        vt::sdk::linkModule(in);
    } catch (const vt::sdk::LinkError& e) {
        return e.what();
    }
    return "";
}

// The offset of the first occurrence of bytes in the section's program, after its header.
size_t find(const Bytes& b, size_t from, size_t end, std::initializer_list<uint8_t> bytes) {
    // The length is added on the left rather than subtracted from end, so a range shorter than the
    // pattern gives no match instead of wrapping around.
    for (size_t p = from; p + bytes.size() <= end; ++p)
        if (std::equal(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(p))) return p;
    ADD_FAILURE() << "no such bytes in the line program";
    return from;
}

// One way to spoil a good object: the compiler flags choose the DWARF version, apply edits the
// bytes, and section and reason are what the refusal has to contain.
struct Damage {
    const char* what;
    const char* flags;
    const char* section;
    const char* reason;
    // line: where .debug_line's contents begin, size: its size, program: where the first unit's program begins.
    std::function<void(Bytes&, size_t line, uint32_t size, size_t program)> apply;
};

}  // namespace

TEST(DamagedLineTables, EachIsRefusedWithWhereAndWhy) {
    const Damage cases[] = {
        {"a unit longer than the section", "-gdwarf-5", ".debug_line", "runs past the end",
         [](Bytes& b, size_t l, uint32_t size, size_t) { put32(b, l, size); }},
        {"a truncated unit: the length cuts the header", "-gdwarf-5", ".debug_line", "runs past the end",
         [](Bytes& b, size_t l, uint32_t, size_t) { put32(b, l, 10); }},
        {"a header longer than its unit", "-gdwarf-4", ".debug_line", "the header runs past the end",
         [](Bytes& b, size_t l, uint32_t, size_t) { put32(b, l + 6, 0x7FFFFFFF); }},
        {"version 6", "-gdwarf-5", ".debug_line", "line table version 6",
         [](Bytes& b, size_t l, uint32_t, size_t) { b[l + 4] = 6; }},
        {"version 1", "-gdwarf-2", ".debug_line", "line table version 1",
         [](Bytes& b, size_t l, uint32_t, size_t) { b[l + 4] = 1; }},
        {"the 64-bit format", "-gdwarf-5", ".debug_line", "64-bit DWARF",
         [](Bytes& b, size_t l, uint32_t, size_t) { put32(b, l, 0xFFFFFFFF); }},
        {"a line range of 0", "-gdwarf-5", ".debug_line", "line range of 0",
         [](Bytes& b, size_t l, uint32_t, size_t) { b[l + 16] = 0; }},
        {"standard opcode lengths that contradict the opcodes", "-gdwarf-3", ".debug_line", "standard opcode 2 given 5 operands",
         [](Bytes& b, size_t l, uint32_t, size_t) { b[l + 10 + 5 + 1] = 5; }},
        {"an extended opcode no version defines", "-gdwarf-5", ".debug_line", "extended opcode 32",
         [](Bytes& b, size_t l, uint32_t size, size_t p) { b[find(b, p, l + size, {0x00, 0x05, 0x02}) + 2] = 0x20; }},
        {"an extended opcode longer than its unit", "-gdwarf-4", ".debug_line", "an extended opcode runs past the end",
         [](Bytes& b, size_t l, uint32_t size, size_t p) { b[find(b, p, l + size, {0x00, 0x05, 0x02}) + 1] = 0x7F; }},
        {"an address of 2 bytes", "-gdwarf-5", ".debug_line", "an address of 2 bytes",
         [](Bytes& b, size_t l, uint32_t size, size_t p) {
             // The pattern is the extended opcode that sets the address: a zero byte, the length
             // 5, the opcode 2. Its four address bytes follow, from at + 3 to at + 6.
             size_t at = find(b, p, l + size, {0x00, 0x05, 0x02});
             // The length counts the opcode byte itself, so 3 leaves two bytes of address, at + 3
             // and at + 4.
             b[at + 1] = 3;
             b[at + 5] = b[at + 6] = 0x01;  // two copies, the rest of the old operand
         }},
        {"a file the table does not list", "-gdwarf-5", ".debug_line", "a row of file 99",
         [](Bytes& b, size_t l, uint32_t size, size_t p) {
             // The whole instruction takes seven bytes, three of introduction and four of address,
             // so the next opcode stands at at + 7.
             size_t at = find(b, p, l + size, {0x00, 0x05, 0x02});
             b[at + 7] = 0x04;  // set_file 99 in place of the first opcode after the address
             // Numbers below 128 take a single byte in the LEB128 form of this operand, so 99 can
             // be stored directly.
             b[at + 8] = 99;
         }},
        {"a line table string past .debug_line_str", "-gdwarf-5", ".debug_line", "of .debug_line_str, which has",
         [](Bytes& b, size_t l, uint32_t, size_t) {
             // The directory entry's offset into .debug_line_str: the first word after the formats.
             // After the 12 opcode lengths: one format, the path as line_strp, a count, the first directory.
             size_t formats = l + 18 + 12;
             // A failed assertion returns from this lambda only. The case then goes on with an
             // undamaged object, and the checks of the message report as well.
             ASSERT_EQ(b[formats], 1);
             ASSERT_EQ(b[formats + 2], 0x1F);
             put32(b, formats + 4, 0x7FFFFF);
         }},
        {"debug information of version 9", "-gdwarf-4", ".debug_info", "debug information version 9",
         [](Bytes& b, size_t, uint32_t, size_t) {
             size_t info = sectionData(b, ".debug_info");
             b[info + 4] = 9;
         }},
        {"debug information longer than its section", "-gdwarf-5", ".debug_info", "runs past the end",
         [](Bytes& b, size_t, uint32_t, size_t) {
             uint32_t size;
             size_t info = sectionData(b, ".debug_info", &size);
             // The unit length does not count its own four bytes, so a length equal to the
             // section's size puts the end of the unit four bytes past the section.
             put32(b, info, size);
         }},
        {"an entry of an abbreviation the unit lacks", "-gdwarf-5", ".debug_info", "abbreviation 126",
         [](Bytes& b, size_t, uint32_t, size_t) {
             size_t info = sectionData(b, ".debug_info");
             b[info + 12] = 126;  // the first entry after the 12-byte header of version 5
         }},
    };
    Scratch s;
    // The cases share one scratch directory: damaged.o is written anew for each, and objects are
    // named after their flags, as in m-gdwarf-5.
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = readFile(s.compile(std::string("m") + c.flags, source, std::string(c.flags) + " -O0 -fno-omit-frame-pointer"));
        uint32_t size = 0;
        size_t line = sectionData(b, ".debug_line", &size);
        // Version 5 puts two more bytes, the address size and the segment selector size, before
        // the header length, which moves that field from offset 6 to 8.
        bool v5 = u16(b, line + 4) >= 5;
        // The header length counts from the byte after its own field, at 12 in version 5 and at 10
        // before it. A version 4 header length of 50 puts the program at line + 60.
        size_t program = line + (v5 ? 12 : 10) + u32(b, line + (v5 ? 8 : 6));
        // The offsets were taken from the intact table beforehand, because several damages
        // overwrite the very length or version they are computed from.
        c.apply(b, line, size, program);
        std::string why = refusal(s, b);
        EXPECT_NE(why.find("damaged.o: section " + std::string(c.section) + ": "), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}
