// Line information: the reference block that modlink writes from an
// object's DWARF, read as the kernel's SourcePos reads it, against what
// addr2line says of the same object, offset by offset; frame variables;
// and damaged line tables refused with the file, the section and the reason.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "abi/compressed.h"
#include "abi/refblock.h"
#include "c_module_fixture.h"
#include "code_file_dump.h"
#include "coff.h"
#include "module_tables.h"


using namespace vt::test;

namespace {

const char* decl = "module L\nvar total: int32\nproc Run(x: int32): int32\n";
// Loops, a call, a switch, a static procedure and a long line: rows of several kinds.
const char* source =
    "#include <veltrane/module.h>\n"
    "int32_t L_total;\n"
    "static int32_t Sum(int32_t n, int32_t step) {\n"
    "    int32_t s = 0;\n"
    "    for (int32_t i = 0; i < n; i += step)\n"
    "        s += i;\n"
    "    return s;\n"
    "}\n"
    "int32_t VT_CALL L_Run(int32_t x) {\n"
    "    char c = (char)x;\n"
    "    switch (x) {\n"
    "        case 1: L_total += Sum(x, 2); break;\n"
    "        case 7: L_total -= c; break;\n"
    "        default: L_total = Sum(x * 3, 1);\n"
    "    }\n"
    "    return L_total;\n"
    "}\n"
    // One line of more than 251 bytes of code at -O0: a step of several entries.
    "VT_MODULE_BODY(L) { L_total = 1; L_total = (L_total ^ 3) * 5 + (L_total ^ 4) * 6 + (L_total ^ 5) * 7 + (L_total ^ 6) * 8 + (L_total ^ 7) * 9 + (L_total ^ 8) * 10 + (L_total ^ 9) * 11 + (L_total ^ 10) * 12 + (L_total ^ 11) * 13 + (L_total ^ 12) * 14 + (L_total ^ 13) * 15 + (L_total ^ 14) * 16 + (L_total ^ 15) * 17 + (L_total ^ 16) * 18 + (L_total ^ 17) * 19 + (L_total ^ 18) * 20 + (L_total ^ 19) * 21 + (L_total ^ 20) * 22 + (L_total ^ 21) * 23 + (L_total ^ 22) * 24 + (L_total ^ 23) * 25 + (L_total ^ 24) * 26 + (L_total ^ 25) * 27 + (L_total ^ 26) * 28 + (L_total ^ 27) * 29 + (L_total ^ 28) * 30 + (L_total ^ 29) * 31 + (L_total ^ 30) * 32 + (L_total ^ 31) * 33 + (L_total ^ 32) * 34 + (L_total ^ 33) * 35 + (L_total ^ 34) * 36 + (L_total ^ 35) * 37 + (L_total ^ 36) * 38 + (L_total ^ 37) * 39 + (L_total ^ 38) * 40 + (L_total ^ 39) * 41 + (L_total ^ 40) * 42 + (L_total ^ 41) * 43 + (L_total ^ 42) * 44; }\n";

const char* frameFlags = " -fno-omit-frame-pointer";

using Bytes = std::vector<uint8_t>;

// The reference block of a code file: the linker puts it first in the meta block.
struct RefBlock {
    Bytes bytes;
    std::vector<std::pair<std::string, int32_t>> procedures;  // name, end offset
    std::map<int32_t, std::string> files;
    std::map<std::string, std::vector<std::string>> variables;  // "name form offset", by procedure

    explicit RefBlock(const Bytes& codeFile) {
        vt::sdk::CodeFile f;
        EXPECT_EQ(vt::sdk::readCodeFile(codeFile, f), "");
        bytes.assign(f.meta.begin(), f.meta.end());
        size_t p = 0;
        auto num = [&] { return vt::abi::readCompressed([&] { return bytes.at(p++); }); };
        auto name = [&] {
            std::string s(reinterpret_cast<const char*>(&bytes.at(p)));
            p += s.size() + 1;
            return s;
        };
        for (uint8_t b; (b = bytes.at(p++)) != vt::abi::ref::end;) {
            if (b <= vt::abi::ref::maxPositionStep) {
                num();
            } else if (b == vt::abi::ref::procedure) {
                int32_t end = num();
                procedures.push_back({name(), end});
            } else {
                uint8_t form = bytes.at(p++);
                int32_t offset = num();
                std::string n = name();
                if (b == vt::abi::ref::sourceFile) files[offset] = n;
                else variables[procedures.back().first].push_back(n + " " + std::to_string(form) + " " + std::to_string(offset));
            }
        }
    }

    // SourcePos as the kernel computes it.
    int32_t sourcePos(int32_t codePos) const {
        struct {
            const Bytes& bytes;
            size_t p;
            uint8_t Peek() const { return bytes.at(p); }
            uint8_t Next() { return bytes.at(p++); }
            void SkipName() { p += std::string(reinterpret_cast<const char*>(&bytes.at(p))).size() + 1; }
        } block{bytes, 0};
        return vt::abi::sourcePos(block, codePos);
    }

    int32_t end(const std::string& procedure) const {
        for (const auto& [n, e] : procedures)
            if (n == procedure) return e;
        ADD_FAILURE() << "no procedure " << procedure;
        return 0;
    }
};

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

// "file.c:LINE" of each offset of section in the object, as addr2line reads
// its line table; "" for an offset of no line.
std::vector<std::string> addr2line(const std::string& object, const std::string& section, uint32_t size) {
    std::string tool = VT_MINGW_GCC;
    tool.replace(tool.rfind("gcc"), 3, "addr2line");
    std::ostringstream cmd;
    cmd << tool << " -e " << object << " -j '" << section << "'";
    for (uint32_t a = 0; a < size; ++a) cmd << " 0x" << std::hex << a;
    std::istringstream out(run(cmd.str()));
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) {
        if (size_t d = l.find(" (discriminator"); d != std::string::npos) l = l.substr(0, d);
        size_t slash = l.find_last_of('/');
        l = slash == std::string::npos ? l : l.substr(slash + 1);
        lines.push_back(l.find('?') != std::string::npos || l.empty() ? "" : l);
    }
    EXPECT_EQ(lines.size(), size) << cmd.str();
    return lines;
}

std::string positionText(const RefBlock& r, int32_t pos) {
    if (pos <= 0 || VT_POS_LINE(pos) == 0) return "";
    auto f = r.files.find(VT_POS_FILE(pos));
    return (f == r.files.end() ? "(no file " + std::to_string(VT_POS_FILE(pos)) + ")" : f->second) + ":" + std::to_string(VT_POS_LINE(pos));
}

uint32_t sectionSize(const std::string& object, const std::string& name) {
    vt::sdk::CoffObject o = vt::sdk::readCoff(object);
    return o.sections.at(static_cast<size_t>(o.sectionNumber(name) - 1)).size;
}

}  // namespace

// Every code offset of the body and of the procedures, at -O0 and -O2 and
// in each DWARF version: the line SourcePos gives is the line addr2line
// gives. Offset 0 (no entry can stand there) is the one left out.
TEST(LineInfo, SourcePosOfEveryOffsetIsTheLineAddr2lineGives) {
    for (const char* flags : {"-g -O0", "-g -O2", "-gdwarf-2 -O0", "-gdwarf-3 -O2", "-gdwarf-4 -O0", "-gdwarf-5 -O2"}) {
        SCOPED_TRACE(flags);
        Scratch s;
        std::string object = s.compile("l", source, std::string(flags) + frameFlags);
        vt::sdk::LinkInput in;
        in.declarations = s.write("L.decl", decl);
        in.objects = {object};
        in.archives = s.archives();
        RefBlock r(vt::sdk::linkModule(in).codeFile);
        // The body's section comes first, then .text: where the body ends.
        struct Part {
            const char* section;
            int32_t base;
        } parts[] = {{".text$0", 0}, {".text", r.end("$$")}};
        int compared = 0;
        for (const Part& part : parts) {
            uint32_t size = sectionSize(object, part.section);
            std::vector<std::string> expected = addr2line(object, part.section, size);
            for (uint32_t a = 0; a < size && a < expected.size(); ++a) {
                int32_t at = part.base + static_cast<int32_t>(a);
                if (at == 0) continue;
                EXPECT_EQ(positionText(r, r.sourcePos(at)), expected[a]) << part.section << "+" << a << " (code offset " << at << ")";
                compared += !expected[a].empty();
            }
        }
        EXPECT_GT(compared, 20);
        int32_t codeEnd = r.procedures.back().second;
        EXPECT_EQ(r.sourcePos(codeEnd), -1) << "the entries end at the end of the code";
    }
}

TEST(LineInfo, WithoutDebugInformationTheBlockIsAsBefore) {
    Scratch s;
    vt::sdk::LinkInput in;
    in.declarations = s.write("L.decl", decl);
    in.objects = {s.compile("l", source, frameFlags)};
    in.archives = s.archives();
    RefBlock r(vt::sdk::linkModule(in).codeFile);
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(r.variables.empty());
    // No position entries: SourcePos reaches the end of the block, -1, as before.
    for (int32_t at = 0; at < r.procedures.back().second; ++at) EXPECT_EQ(r.sourcePos(at), -1) << at;
    EXPECT_EQ(r.procedures.front().first, "$$");
}

// Parameters and locals at -O0 lie in the frame: EBP + 8 is the first
// parameter, locals below EBP. A variable of no fixed place is left out.
TEST(LineInfo, FrameVariablesAtO0) {
    Scratch s;
    vt::sdk::LinkInput in;
    in.declarations = s.write("L.decl", decl);
    in.objects = {s.compile("l", source, std::string("-g -O0") + frameFlags)};
    in.archives = s.archives();
    RefBlock r(vt::sdk::linkModule(in).codeFile);
    ASSERT_EQ(r.variables["Sum"].size(), 4u);
    EXPECT_EQ(r.variables["Sum"][0], "n 6 8");
    EXPECT_EQ(r.variables["Sum"][1], "step 6 12");
    EXPECT_EQ(r.variables["Run"].size(), 2u);
    EXPECT_EQ(r.variables["Run"][0], "x 6 8");
    EXPECT_EQ(r.variables["Run"][1].substr(0, 4), "c 2 ");
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], "l.c");
}

// Without the frame pointer the frame base is not EBP + 8: no variables, the lines stay.
TEST(LineInfo, NoFramePointerNoVariables) {
    Scratch s;
    vt::sdk::LinkInput in;
    in.declarations = s.write("L.decl", decl);
    in.objects = {s.compile("l", source, "-g -O2 -fomit-frame-pointer")};
    in.archives = s.archives();
    RefBlock r(vt::sdk::linkModule(in).codeFile);
    EXPECT_TRUE(r.variables.empty());
    EXPECT_FALSE(r.files.empty());
}

// The procedure names of C++ code in a reference block: the plain name, without
// scopes, template arguments, parameters or a template's return type.
TEST(LineInfo, CppProceduresGetTheirPlainNames) {
    vt::sdk::ModuleDecl m;
    m.name = "HostFiles";
    struct Case {
        const char* symbol;
        const char* name;
    } cases[] = {
        {"__ZN2vt5files12_GLOBAL__N_14ListINS_3abi5files8FileInfoEEEPT_PNS4_11HostLocatorE", "List"},
        {"__ZN2vt5files12_GLOBAL__N_14ScanINS_3abi5files7LocInfoEEEiPKDsPNS4_11HostLocatorERNS3_3AdrIT_EEb", "Scan"},
        {"__ZN2vt5files6AppendEPKDsNS_6kernel9OpenArrayIS1_EES2_iPDsi", "Append"},
        {"__ZN2vt5files12_GLOBAL__N_14InitEv", "Init"},
        {"_helper", "helper"},
    };
    for (const Case& c : cases) EXPECT_EQ(vt::sdk::procedureName(m, c.symbol), c.name) << c.symbol;
}

// moddump prints each procedure's lines and variables.
TEST(LineInfo, DumperPrintsLinesAndVariables) {
    Scratch s;
    vt::sdk::LinkInput in;
    in.declarations = s.write("L.decl", decl);
    in.objects = {s.compile("l", source, std::string("-g -O0") + frameFlags)};
    in.archives = s.archives();
    std::ostringstream out;
    ASSERT_TRUE(vt::sdk::dumpCodeFile(vt::sdk::linkModule(in).codeFile, out));
    std::string text = out.str();
    text = text.substr(text.find("source lines and variables\n"));
    for (const char* line : {"  Sum (ends at ", ": l.c:3\n", "    variable n: int32 at fp+8\n", "    variable step: int32 at fp+12\n",
                             "    variable c: char8 at fp-", "    source file 0: l.c\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}
