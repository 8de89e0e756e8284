/*
 * Links small C modules with the SDK's linker and checks the code file that comes out: header,
 * fixup lists, import sections, module and type descriptors, reference block. A test writes the
 * symbol files it imports into a Scratch directory, links its snippets against a declaration, and
 * then either parses the result with readCodeFile or places it in memory with load. The callbacks
 * given to load supply the addresses, and where needed the memory, of the imported modules.
 * Refusals are compared by their text. Symbol files must be written before the link that imports
 * them, since that link takes its fingerprints from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "abi/code_file.h"
#include "abi/directory.h"
#include "abi/module.h"
#include "abi/type.h"
#include "c_module_fixture.h"
#include "code_file_reader.h"
#include "declarations.h"
#include "fingerprint.h"

using namespace vt::test;

namespace {

// A stand-in for the kernel's interface, as its symbol file says it.
const char* kernelKms = R"(module Kernel
type Name = array 256 of char8
type Hook = pointer to record size 8
  field res: int32 @4
  method 1 ThisMod(in name: Name): int32
  finalizer
var modList: int32 readonly
proc Quit(exitCode: int32)
)";

// The snippets link against small symbol files of their own, so they
// declare the kernel's allocators themselves.
const char* prelude = "#include <veltrane/module.h>\nvoid *VT_CALL Kernel_NewRec(int32_t);\nvoid *VT_CALL Kernel_NewArr(int32_t, int32_t, int32_t);\n";

// The resolver for modules that must import nothing: a request is a failure of the test, and the 0
// only lets loading go on.
uint32_t noImports(const std::string& m, const std::string& n) {
    ADD_FAILURE() << "unexpected import " << m << "." << n;
    return 0;
}

// One entry of a loaded module's export directory, with its packed id word taken apart and its
// name looked up.
struct Export {
    std::string name;
    // In these tests mode is 1 for a constant, 2 for a type, 3 for a variable and 4 for a
    // procedure. A vis of 1 marks an entry that is listed but not exported.
    uint32_t mode, vis;
    int32_t fprint, offset;
    // Either a small number for a basic type, such as 6 for int32, or the address of a type
    // descriptor in the loaded image.
    uint32_t typ;
};

// Reads the export directory through the module descriptor and keeps its order, so that a test can
// check the sorting as well.
std::vector<Export> exportsOf(const Loaded& l) {
    uint32_t desc = Loaded::descriptorBlock;
    uint32_t dir = l.word(desc + offsetof(vt::abi::Module, exportDir)), names = l.word(desc + offsetof(vt::abi::Module, nameTable));
    std::vector<Export> out;
    for (int32_t i = 0, n = static_cast<int32_t>(l.word(dir)); i < n; ++i) {
        // A count word comes first, then entries of 16 bytes: fingerprint, offset, id, type. Entry
        // 2 therefore starts at dir + 4 + 32. The id holds the mode in bits 0 to 3 and the
        // visibility in bits 4 to 7; objNameOffset extracts the name's offset into the name table.
        uint32_t e = dir + 4 + 16 * i, id = l.word(e + 8);
        out.push_back({l.string(names + vt::abi::objNameOffset(id)), id & 15, id >> 4 & 15, static_cast<int32_t>(l.word(e)),
                       static_cast<int32_t>(l.word(e + 4)), l.word(e + 12)});
    }
    return out;
}

// The fingerprint of procedure proc of the first of the interfaces, as the declarations give it.
int32_t procFingerprint(std::initializer_list<std::string> interfaces, const std::string& proc) {
    vt::sdk::Universe u;
    // All interfaces are added before resolve, so the first may import one that comes later in the
    // list, as Lib does with Kernel below.
    for (const std::string& text : interfaces) u.add(vt::sdk::parseDeclarations("interface", text));
    u.resolve();
    // Only the first module is searched. The others are there to give meaning to the names it
    // uses.
    for (const auto& p : u.modules().front()->procs)
        if (p.name == proc) return u.signatureFingerprint(p.sig);
    ADD_FAILURE() << "no procedure " << proc;
    return 0;
}

// Names are compared exactly, so the record behind a pointer type is found only with its caret, as
// in "Node^". A missing name is recorded as a failure and gives null.
const Export* find(const std::vector<Export>& exports, const std::string& name) {
    for (const Export& e : exports)
        if (e.name == name) return &e;
    ADD_FAILURE() << "no export " << name;
    return nullptr;
}

}  // namespace

// With no imports the file has its simplest shape, so fixed offsets of the header can be checked
// directly, then the loaded descriptor, the sorted exports and the reference block.
TEST(ModuleLinker, AModuleWithoutImports) {
    Scratch s;
    auto out = s.link("module Solo\nconst answer = 21\nproc Zeta()\nproc alpha(x: int32): int32\nvar count: int32\n",
                      {std::string(prelude) +
                       "int32_t Solo_count;\n"
                       "void VT_CALL Solo_Zeta(void) { ++Solo_count; }\n"
                       "int32_t VT_CALL Solo_alpha(int32_t x) { return x + Solo_count; }\n"
                       "VT_MODULE_BODY(Solo) { Solo_Zeta(); Solo_count = Solo_alpha(Solo_count); }\n"});
    const std::vector<uint8_t>& b = out.codeFile;
    // Tag, processor, then a header that ends with n = 0 and the module's name.
    ASSERT_GT(b.size(), 36u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{0x4B, 0x4D, 0x43, 0x6B, 10, 0, 0, 0}));  // the words 0x6B434D4B and 10
    // The number of imports takes one byte here, which is why the module's name starts right
    // behind it at 29.
    EXPECT_EQ(b[28], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[29])), "Solo");
    // The name takes four letters and a zero byte: 29 + 5 = 34. Renaming the module to one of
    // another length changes this number.
    EXPECT_EQ(b[8], 34);  // hs: just past the name

    Loaded l = load(b, noImports);
    EXPECT_TRUE(l.file.imports.empty());
    EXPECT_EQ(l.file.end, b.size()) << "no import sections after the six fixup lists";
    uint32_t d = Loaded::descriptorBlock;
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, code)), l.code());
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, procOrigin)), l.code());
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, data)), l.vars());
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, varOrigin)), l.vars());
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, importCount)), 0u);
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, codeSize)), static_cast<uint32_t>(l.file.cs));
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, dataSize)), static_cast<uint32_t>(l.file.vs));
    EXPECT_EQ(l.word(d + offsetof(vt::abi::Module, term)), 0u);
    EXPECT_EQ(l.string(d + offsetof(vt::abi::Module, name)), "Solo");

    // Sorted by unsigned bytes: upper case before lower case.
    auto exports = exportsOf(l);
    std::vector<std::string> names;
    for (const Export& e : exports) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "answer", "count"}));
    // The plain numbers pin the fingerprints themselves. The one of alpha below is computed by the
    // library from the declaration, so it shows that linker and library agree, but would follow a
    // changed computation unnoticed.
    EXPECT_EQ(find(exports, "Zeta")->fprint, 4);
    EXPECT_EQ(find(exports, "answer")->fprint, 42);
    EXPECT_EQ(find(exports, "answer")->mode, 1u);
    EXPECT_EQ(find(exports, "count")->mode, 3u);
    EXPECT_EQ(find(exports, "count")->typ, 6u);  // basic type int32
    EXPECT_EQ(find(exports, "alpha")->fprint, procFingerprint({"module Solo\nproc alpha(x: int32): int32\n"}, "alpha"));

    // The reference block names the body first, then every procedure, each with its end.
    uint32_t ref = l.word(d + offsetof(vt::abi::Module, refBlock));
    // The reference block is expected at the very start of the meta block.
    EXPECT_EQ(ref, l.meta());
    std::vector<std::pair<std::string, int32_t>> procs;
    // An entry is the tag 0xFC, the procedure's end as a number of variable length, and the name
    // with its zero byte. A zero where the next tag would stand reads as an empty string and ends
    // the loop.
    for (uint32_t p = ref; l.string(p) != "";) {
        // Loaded hands out whole words, so the byte is cut out of the aligned word around it: for
        // an address ending in 6, the word at 4 is shifted right by 16.
        uint8_t tag = static_cast<uint8_t>(l.word(p & ~3u) >> (8 * (p & 3)));
        // The walk cannot go on without the tag, because every later position depends on the
        // entries before it.
        ASSERT_EQ(tag, 0xFC);
        int32_t end = 0, shift = 0;
        uint8_t byte;
        do {
            ++p;
            byte = static_cast<uint8_t>(l.word(p & ~3u) >> (8 * (p & 3)));
            // Seven bits a byte, the lowest group first, and the top bit says that more follow.
            // The bytes 0x90 0x01 give 0x10 + (1 << 7) = 144.
            end |= (byte & 0x7F) << shift;
            shift += 7;
        } while (byte & 0x80);
        // After the loop p still stands on the last byte of the number, so one step leads to the
        // name.
        std::string n = l.string(++p);
        procs.push_back({n, end});
        p += static_cast<uint32_t>(n.size()) + 1;
    }
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(procs[0].first, "$$");
    EXPECT_EQ(procs[1].first, "Zeta");
    // The end of a procedure is the offset at which the next one begins. The code is laid out as
    // body, Zeta, alpha, so two of the three ends can be checked against the exported offsets.
    EXPECT_EQ(procs[1].second, find(exports, "alpha")->offset);
    EXPECT_EQ(procs[2].first, "alpha");
    EXPECT_EQ(procs[0].second, find(exports, "Zeta")->offset);
}

// Follows references to two modules and a Windows DLL from the C source to the loaded code. The
// DLL is not in the declaration's import line: VT_DLL brings it in, and it comes after the
// declared modules with a $ before its name.
TEST(ModuleLinker, ImportsFromKernelAnotherModuleAndADll) {
    Scratch s;
    s.write("Kernel.kms", kernelKms);
    s.write("Lib.kms", "module Lib\nimport Kernel\nproc Twice(x: int64): int64\nvar level: Kernel.Name\n");
    auto out = s.link("module User\nimport Kernel Lib\n",
                      {std::string(prelude) +
                       "void VT_CALL Kernel_Quit(int32_t code);\n"
                       "extern const int32_t Kernel_modList;\n"
                       "int64_t VT_CALL Lib_Twice(int64_t x);\n"
                       "extern char Lib_level[256];\n"
                       "void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);\n"
                       "VT_MODULE_BODY(User) { GetStdHandle(Lib_level[3]); Kernel_Quit(Kernel_modList + (int32_t)Lib_Twice(2)); }\n"});
    // The names are looked up with at, so a request for one that is not listed here throws and
    // fails the test.
    std::map<std::string, uint32_t> addresses = {{"Kernel.Quit", 0x10000000}, {"Kernel.modList", 0x10001000},
                                                 {"Lib.Twice", 0x20000000},   {"Lib.level", 0x20001000},
                                                 {"$KERNEL32.GetStdHandle", 0x30000000}};
    Loaded l = load(out.codeFile, [&](const std::string& m, const std::string& n) { return addresses.at(m + "." + n); });
    EXPECT_EQ(l.file.imports, (std::vector<std::string>{"Kernel", "Lib", "$KERNEL32"}));
    EXPECT_EQ(l.word(Loaded::descriptorBlock + offsetof(vt::abi::Module, importCount)), 3u);

    // The expected fingerprint of Quit is worked out afresh from the interface text, not taken
    // from anything the linker wrote.
    vt::sdk::Universe u;
    u.add(vt::sdk::parseDeclarations("Kernel.kms", kernelKms));
    u.resolve();
    // An import entry with its fixup chains flattened to the kinds of their locations. A list of
    // one kind thus also says that the symbol is referenced exactly once.
    struct Entry {
        int32_t mode;
        std::string name;
        int32_t fprint;
        std::vector<int32_t> kinds;
    };
    // Gives the entries of import section i in file order; the checks below index them by
    // position.
    auto entries = [&](size_t i) {
        std::vector<Entry> out;
        for (const vt::sdk::ImportEntry& e : l.file.importSections[i].entries) {
            std::vector<int32_t> kinds;
            for (const auto& c : e.fixups)
                for (const auto& loc : c.locations) kinds.push_back(loc.kind);
            out.push_back({e.mode, e.name, e.fprint, kinds});
        }
        return out;
    };
    ASSERT_EQ(l.file.importSections.size(), 3u);
    auto kernel = entries(0), lib = entries(1), dll = entries(2);
    ASSERT_EQ(kernel.size(), 2u);
    EXPECT_EQ(kernel[0].name, "Quit");
    EXPECT_EQ(kernel[0].mode, 4);
    EXPECT_EQ(kernel[0].fprint, u.signatureFingerprint(u.module("Kernel").procs[0].sig));
    // A call holds a distance from the instruction, hence the relative kind; reading the variable
    // below needs its address, hence the absolute one.
    EXPECT_EQ(kernel[0].kinds, std::vector<int32_t>{vt::abi::fixRelative});
    EXPECT_EQ(kernel[1].name, "modList");
    EXPECT_EQ(kernel[1].mode, 3);
    EXPECT_EQ(kernel[1].kinds, std::vector<int32_t>{vt::abi::fixAbsolute});
    ASSERT_EQ(lib.size(), 2u);
    EXPECT_EQ(lib[0].name, "Twice");
    // Lib is declared here without its variable level, since the fingerprint is taken from the
    // signature of Twice alone. Kernel follows because Lib imports it.
    EXPECT_EQ(lib[0].fprint, procFingerprint({"module Lib\nimport Kernel\nproc Twice(x: int64): int64\n", kernelKms}, "Twice"));
    EXPECT_EQ(lib[1].name, "level");
    EXPECT_EQ(lib[1].mode, 3);
    ASSERT_EQ(dll.size(), 1u);
    EXPECT_EQ(dll[0].name, "GetStdHandle");
    EXPECT_EQ(dll[0].mode, 4);

    // After loading, each call reaches its target: E8 and a displacement from the end of the operand.
    auto calls = [&](uint32_t target) {
        int n = 0;
        // Tries every byte offset instead of decoding instructions. The bound keeps the opcode and
        // its four operand bytes within the code block.
        for (uint32_t a = l.code(); a + 5 <= l.code() + l.file.cs; ++a) {
            // Addresses are those of the loaded image, while the vector starts at moduleBlock.
            uint32_t at = a - Loaded::moduleBlock;
            if (l.module[at] != 0xE8) continue;
            uint32_t disp = l.module[at + 1] | l.module[at + 2] << 8 | l.module[at + 3] << 16 | static_cast<uint32_t>(l.module[at + 4]) << 24;
            // The comparison binds last and adds 0 or 1. The sum wraps modulo 2^32, so a target
            // below the call works too: from 0x1000 to 0x0F05 the displacement is 0xFFFFFF00, and
            // 0x1005 + 0xFFFFFF00 = 0x0F05.
            n += a + 5 + disp == target;
        }
        return n;
    };
    EXPECT_EQ(calls(addresses["Kernel.Quit"]), 1);
    EXPECT_EQ(calls(addresses["Lib.Twice"]), 1);
    EXPECT_EQ(calls(addresses["$KERNEL32.GetStdHandle"]), 1);
}

// Each snippet makes one sort of reference, and the test looks for it in the list and with the
// kind the loader needs. Kernel_NewRec and Kernel_NewArr belong to lists of their own and are not
// looked for in the import of Kernel.
TEST(ModuleLinker, FixupKindsFollowTheReferences) {
    struct {
        const char* what;
        const char* code;
        int list;  // one of the six lists, or -1: the import of Kernel
        int32_t kind;
    } cases[] = {
        {"a call of a kernel procedure", "void VT_CALL Kernel_Quit(int32_t);\nvoid VT_CALL M_P(void) { Kernel_Quit(1); }\n", -1, vt::abi::fixRelative},
        {"the address of a kernel procedure",
         "void VT_CALL Kernel_Quit(int32_t);\nvoid *VT_CALL M_P(void) { return (void *)Kernel_Quit; }\n", -1, vt::abi::fixAbsolute},
        {"a record allocation", "void VT_CALL M_P(void) { Kernel_NewRec(0); }\n", vt::abi::codeFile::newRecList, vt::abi::fixRelative},
        {"an array allocation", "void VT_CALL M_P(void) { Kernel_NewArr(4, 10, 1); }\n", vt::abi::codeFile::newArrList, vt::abi::fixRelative},
        {"a global variable", "int32_t g;\nvoid VT_CALL M_P(void) { ++g; }\n", vt::abi::codeFile::variableList, vt::abi::fixAbsolute},
        {"a common variable", "__attribute__((common)) int32_t shared;\nvoid VT_CALL M_P(void) { ++shared; }\n", vt::abi::codeFile::variableList,
         vt::abi::fixAbsolute},
        {"constant data", "const char *VT_CALL M_P(void) { return \"text\"; }\n", vt::abi::codeFile::codeList, vt::abi::fixAbsolute},
        {"initialised data pointing at code",
         "void VT_CALL M_P(void) {}\nvoid *VT_CALL M_Q(void) { static void *volatile p = (void *)M_P; return p; }\n",
         vt::abi::codeFile::codeList, vt::abi::fixAbsolute},
        {"an own type descriptor", "extern char M_R_desc[];\nvoid VT_CALL M_P(void) { Kernel_NewRec((int32_t)M_R_desc); }\n", vt::abi::codeFile::descriptorList,
         vt::abi::fixAbsolute},
    };
    // The declaration is the same for all cases. It always holds the record R, so that M_R_desc
    // has a descriptor to refer to.
    for (auto& c : cases) {
        Scratch s;
        s.write("Kernel.kms", kernelKms);
        auto out = s.link("module M\nimport Kernel\ntype R = record size 4\nproc P()\n",
                          {std::string(prelude) + c.code + "VT_MODULE_BODY(M) {}\n"});
        vt::sdk::CodeFile f;
        ASSERT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "") << c.what;
        // For an import only the first entry is looked at, so such a snippet may use just one
        // symbol of Kernel. The at makes a missing entry throw instead of reading past the vector.
        const std::vector<vt::sdk::FixupChain>& list = c.list < 0 ? f.importSections[0].entries.at(0).fixups : f.fixupLists[c.list];
        bool fromCode = false;
        for (const auto& chain : list)
            for (const auto& loc : chain.locations) fromCode |= loc.link > 0 && loc.kind == c.kind;
        EXPECT_TRUE(fromCode) << c.what << ": no location in the code block of kind " << c.kind;
    }
}

// Checks type descriptors word by word, for a record that starts a hierarchy (Node) and one that
// extends a record of another module (Special).
TEST(ModuleLinker, RecordTypeWithPointersInterfacePointersAndFinalizer) {
    Scratch s;
    s.write("Kernel.kms", kernelKms);
    auto out = s.link("module Rec\nimport Kernel\n"
                      "type Node = pointer to record size 16\n  field next: Node @0\n  field com: ptr @4 iptr\n  field n: int32 @8\n"
                      "  field other: Node @12\n  method 1 Size(): int32\n  method 2 Draw() abstract\n  finalizer\n"
                      "type Special = record extends Kernel.Hook size 12\n  field extra: int32 @8\n"
                      "global root: Node\n",
                      {std::string(prelude) + "void *Rec_root;\n"
                                              "int32_t VT_CALL Rec_Node_Size(void *self) { (void)self; return 16; }\n"
                                              "void VT_CALL Rec_Node_FINALIZE(void *self) { (void)self; }\n"
                                              "VT_MODULE_BODY(Rec) {}\n"});
    vt::sdk::CodeFile f;
    ASSERT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
    // Special inherits slots 0 and 1 from Kernel.Hook^: copied from its descriptor (kind 102, offsets -4 and -8).
    ASSERT_EQ(f.importSections.size(), 1u);
    ASSERT_EQ(f.importSections[0].entries.size(), 1u);
    const vt::sdk::ImportEntry& hook = f.importSections[0].entries[0];
    EXPECT_EQ(hook.name, "Hook^");
    EXPECT_EQ(hook.mode, 2);
    EXPECT_EQ(hook.opt, 1);  // records are checked with their second fingerprint
    // As a set of kind and offset, repeated references count once and their order does not matter.
    std::set<std::pair<int32_t, int32_t>> kinds;
    for (const auto& c : hook.fixups)
        for (const auto& loc : c.locations) kinds.insert({loc.kind, c.offset});
    // The absolute reference at offset 0 is the address of the descriptor itself, needed as a base
    // of Special. The indirect ones ask for the word stored at that offset from it.
    EXPECT_EQ(kinds, (std::set<std::pair<int32_t, int32_t>>{{vt::abi::fixAbsolute, 0}, {vt::abi::fixIndirect, -4}, {vt::abi::fixIndirect, -8}}));

    constexpr uint32_t hookDesc = 0x10000400;
    // Stands for the two words of Hook's descriptor that are to be copied. The values are
    // arbitrary but distinct, so swapped slots show; a read at another address throws.
    std::map<uint32_t, uint32_t> kernelMemory = {{hookDesc - 4, 0xF1A1}, {hookDesc - 8, 0x7415}};
    // The first callback gives addresses of imports, the second the contents of memory that
    // belongs to other modules, which the indirect fixups read.
    Loaded m = load(out.codeFile, [&](const std::string&, const std::string&) { return hookDesc; },
                    [&](uint32_t a) { return kernelMemory.at(a); });
    auto exports = exportsOf(m);
    const Export* node = find(exports, "Node^");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->vis, 1u);  // the record behind a pointer type is listed, not exported
    // The type word of an exported type is the address of its descriptor. Fields lie above that
    // address and method slots below it.
    uint32_t t = node->typ;
    EXPECT_EQ(m.word(t), 16u);
    EXPECT_EQ(m.word(t + 4), Loaded::descriptorBlock);
    EXPECT_EQ(vt::abi::typeForm(m.word(t + 8)), vt::abi::TypeForm::record);
    // A type of level n has itself at t + 12 + 4 * n, after its bases. Node is of level 0 and
    // stands at 12, Special of level 1 at 16 and C in a later test, of level 2, at 20.
    EXPECT_EQ(m.word(t + 12), t);  // base[0] is the type itself
    EXPECT_EQ(m.word(t + 16), 0u);
    // The subtraction is unsigned, so an address below the descriptor block wraps to a huge number
    // and the single comparison checks both ends.
    EXPECT_EQ(m.word(t + 76) - Loaded::descriptorBlock < static_cast<uint32_t>(m.file.ds), true) << "the field directory";
    // The field directory begins with its count: next, com, n and other.
    EXPECT_EQ(m.word(m.word(t + 76)), 4u);
    // Traced pointers at 0 and 12, the sentinel, the interface pointer at 4, -1.
    std::vector<int32_t> offsets;
    // Five words, from 80 to 96 inclusive, read as signed because the end marks are negative. The
    // plain integer n at offset 8 must not appear among them.
    for (uint32_t a = t + 80; a <= t + 96; a += 4) offsets.push_back(static_cast<int32_t>(m.word(a)));
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 12, -12, 4, -1}));
    // Slots below the tag: 0 the finalizer, 1 Size, 2 abstract (0), then -1.
    EXPECT_GE(m.word(t - 4), m.code());
    EXPECT_LT(m.word(t - 4), m.code() + m.file.cs);
    EXPECT_GE(m.word(t - 8), m.code());
    // Were finalizer and Size bound to one address, the range checks alone would not notice.
    EXPECT_NE(m.word(t - 4), m.word(t - 8));
    EXPECT_EQ(m.word(t - 12), 0u);
    EXPECT_EQ(static_cast<int32_t>(m.word(t - 16)), -1);

    const Export* special = find(exports, "Special");
    ASSERT_TRUE(special);
    uint32_t sp = special->typ;
    EXPECT_EQ(vt::abi::typeLevel(m.word(sp + 8)), 1u);
    // The base comes first, then the type itself, which is what level 1 means.
    EXPECT_EQ(m.word(sp + 12), hookDesc);
    EXPECT_EQ(m.word(sp + 16), sp);
    // These are the words of kernelMemory, so loading has copied what the descriptor of Hook
    // holds, not the addresses of its slots.
    EXPECT_EQ(m.word(sp - 4), 0xF1A1u);
    EXPECT_EQ(m.word(sp - 8), 0x7415u);
    // Special adds no methods, so the end mark follows the two inherited slots directly.
    EXPECT_EQ(static_cast<int32_t>(m.word(sp - 12)), -1);

    // The global root is a traced pointer: the pointer table lists its offset.
    uint32_t d = Loaded::descriptorBlock;
    // root is the module's only variable and so lies at offset 0 of the variables, which is the
    // value the table's single entry must have.
    EXPECT_EQ(m.word(d + offsetof(vt::abi::Module, pointerCount)), 1u);
    EXPECT_EQ(m.word(m.word(d + offsetof(vt::abi::Module, pointerTable))), 0u);
}

// On i386 the compiler turns some plain C into calls: 64-bit division and remainder, copies and
// fills of a length not known beforehand, and the stack probe for a frame larger than a page, here
// forced by the buffer of 20000 bytes. The link must find them all in the archives.
TEST(ModuleLinker, CallsTheCompilerMakesOnItsOwnAreLinkedIn) {
    Scratch s;
    auto out = s.link("module Helpers\nproc Divide(a: int64, b: int64): int64\nproc Rest(a: int64, b: int64): int64\nproc Copy(n: int32): int32\n",
                      {std::string(prelude) +
                       "char source[100], target[100];\n"
                       "int64_t VT_CALL Helpers_Divide(int64_t a, int64_t b) { return a / b; }\n"
                       "int64_t VT_CALL Helpers_Rest(int64_t a, int64_t b) { return (uint64_t)a % (uint64_t)b; }\n"
                       "int32_t VT_CALL Helpers_Copy(int32_t n) {\n"
                       "    volatile char buffer[20000];\n"
                       "    buffer[n] = 1;\n"
                       "    __builtin_memcpy(target, source, n);\n"
                       "    __builtin_memset(source, n, n);\n"
                       "    return buffer[0] + target[1];\n"
                       "}\n"
                       "VT_MODULE_BODY(Helpers) {}\n"});
    vt::sdk::CodeFile f;
    ASSERT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
    // Built from the iterators, so the zero bytes within the block are kept. The search below
    // includes the zero after a name; without it, a longer name with the same beginning would
    // match as well.
    std::string meta(f.meta.begin(), f.meta.end());
    // Each is a procedure of the reference block: its code is in the module.
    for (const char* helper : {"__divdi3", "__umoddi3", "__chkstk_ms", "memcpy", "memset"})
        EXPECT_NE(meta.find(helper + std::string(1, '\0')), std::string::npos) << helper;
}

// Each case is a link that has to fail, with a part of the message that tells this failure from
// the others.
TEST(ModuleLinker, RefusesWhatACodeFileCannotHold) {
    struct {
        const char* what;
        // The interface of M that the snippet is linked against. Byte counts in the messages
        // follow from it: ThisMod takes self and the address of name, 4 bytes each, hence 8 where
        // the snippet's one parameter gives @4.
        const char* decl;
        const char* code;
        const char* message;
    } cases[] = {
        {"no body", "module M\n", "void VT_CALL M_Other(void) {}\n", "no body _M_Body@0"},
        {"an undefined symbol", "module M\n", "void missing(void);\nVT_MODULE_BODY(M) { missing(); }\n", "undefined symbol _missing is no import"},
        {"a module that is not imported", "module M\n", "void VT_CALL Kernel_Quit(int32_t);\nVT_MODULE_BODY(M) { Kernel_Quit(0); }\n",
         "undefined symbol _Kernel_Quit@4 is no import"},
        {"a wrong stack size", "module M\nimport Kernel\n", "void VT_CALL Kernel_Quit(int32_t, int32_t);\nVT_MODULE_BODY(M) { Kernel_Quit(0, 1); }\n",
         "undefined symbol _Kernel_Quit@8 does not match Kernel.Quit, which takes 4 bytes"},
        {"an export the code lacks", "module M\nproc P(x: int32)\n", "void VT_CALL M_P(void) {}\nVT_MODULE_BODY(M) {}\n",
         "procedure P: the code defines no _M_P@4"},
        {"an exported variable with an initial value", "module M\nvar v: int32\n", "int32_t M_v = 5;\nVT_MODULE_BODY(M) {}\n",
         "exported variable v (_M_v) has an initial value"},
        {"a super call across modules", "module M\nimport Kernel\ntype H = pointer to record extends Kernel.Hook size 8\n  method 1 ThisMod(in name: Kernel.Name): int32\n",
         "int32_t VT_CALL Kernel_Hook_ThisMod(void *self, const char *name);\n"
         "int32_t VT_CALL M_H_ThisMod(void *self, const char *name) { return Kernel_Hook_ThisMod(self, name) + 1; }\nVT_MODULE_BODY(M) {}\n",
         ".text+"},
        {"a method of another module with the wrong stack size", "module M\nimport Kernel\n",
         "void VT_CALL Kernel_Hook_ThisMod(void *self);\nVT_MODULE_BODY(M) { void *volatile p = (void *)Kernel_Hook_ThisMod; (void)p; }\n",
         "undefined symbol _Kernel_Hook_ThisMod@4 does not match Kernel.Hook_ThisMod, which takes 8 bytes"},
        {"a relocation the format has no kind for", "module M\n", "VT_MODULE_BODY(M) {}\n__asm__(\".section .rdata\\n.rva _M_Body@0\\n\");\n",
         "relocation of type 7 to .text$0 cannot be represented"},
        {"a static constructor", "module M\n", "int32_t early;\n__attribute__((constructor)) static void setEarly(void) { early = 1; }\nVT_MODULE_BODY(M) {}\n",
         "would need start-up code"},
        {"a symbol file that is missing", "module M\nimport Nowhere\n", "VT_MODULE_BODY(M) {}\n", "no symbol file Nowhere.kms"},
    };
    for (auto& c : cases) {
        Scratch s;
        // Written for every case, also where M does not import Kernel. That shows that a symbol
        // file lying ready does not stand in for the import.
        s.write("Kernel.kms", kernelKms);
        std::string e = s.refusal(c.decl, {std::string(prelude) + c.code});
        EXPECT_NE(e.find(c.message), std::string::npos) << c.what << "\ngot: " << e << "\nwanted: " << c.message;
        // In these two cases no object is at fault: one link lacks a symbol file, and in the other
        // the missing procedure is in none of the objects. All other messages must name an object
        // file.
        if (std::string(c.what) != "a symbol file that is missing" && std::string(c.what) != "an export the code lacks") {
            EXPECT_NE(e.find(".o"), std::string::npos) << c.what << ": the message names no file: " << e;
        }
    }
}

// The table above checks only that the place is given. Here the message must also name the object,
// M0.o, and the method's symbol.
TEST(ModuleLinker, ASuperCallAcrossModulesIsRefusedWithItsSymbol) {
    Scratch s;
    s.write("Kernel.kms", kernelKms);
    std::string e = s.refusal("module M\nimport Kernel\ntype H = pointer to record extends Kernel.Hook size 8\n  method 1 ThisMod(in name: Kernel.Name): int32\n",
                              {std::string(prelude) + "int32_t VT_CALL Kernel_Hook_ThisMod(void *self, const char *name);\n"
                                                      "int32_t VT_CALL M_H_ThisMod(void *self, const char *name) { return Kernel_Hook_ThisMod(self, name) + 1; }\n"
                                                      "VT_MODULE_BODY(M) {}\n"});
    EXPECT_NE(e.find("M0.o: .text+"), std::string::npos) << e;
    EXPECT_NE(e.find("_Kernel_Hook_ThisMod@8 is a method of a type of another module"), std::string::npos) << e;
}

// C extends B of module Mid, which extends A of module Base: C's module
// imports Mid only, and takes what B inherits from B's descriptor.
TEST(ModuleLinker, InheritedSlotsAndBasesComeFromTheDirectBaseType) {
    Scratch s;
    s.write("Base.kms", "module Base\ntype A = pointer to record size 4\n  method 1 Run(): int32\n  method 2 Stop()\n  finalizer\n");
    s.write("Mid.kms", "module Mid\nimport Base\ntype B = pointer to record extends Base.A size 8\n  method 3 Pause()\n");
    // Top imports Mid alone, although A, which C inherits from through B, belongs to Base. C
    // replaces Stop, slot 2, and takes everything else from B.
    auto out = s.link("module Top\nimport Mid\ntype C = pointer to record extends Mid.B size 12\n  method 2 Stop()\n",
                      {std::string(prelude) + "void VT_CALL Top_C_Stop(void *self) { (void)self; }\nVT_MODULE_BODY(Top) {}\n"});
    vt::sdk::CodeFile f;
    ASSERT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
    // Base must not appear: its address is reached through the descriptor of B when the module is
    // loaded.
    EXPECT_EQ(f.imports, std::vector<std::string>{"Mid"});
    ASSERT_EQ(f.importSections.size(), 1u);
    ASSERT_EQ(f.importSections[0].entries.size(), 1u);
    const vt::sdk::ImportEntry& b = f.importSections[0].entries[0];
    EXPECT_EQ(b.name, "B^");
    // Collected as pairs of kind and offset. Slot 2, at -12, must be absent from them, because C
    // has a Stop of its own.
    std::set<std::pair<int32_t, int32_t>> kinds;
    for (const auto& c : b.fixups)
        for (const auto& loc : c.locations) kinds.insert({loc.kind, c.offset});
    // base[1] is B itself; base[0], the finalizer and slots 1 and 3 are B's words.
    EXPECT_EQ(kinds, (std::set<std::pair<int32_t, int32_t>>{{vt::abi::fixAbsolute, 0},
                                                            {vt::abi::fixIndirect, 12},
                                                            {vt::abi::fixIndirect, -4},
                                                            {vt::abi::fixIndirect, -8},
                                                            {vt::abi::fixIndirect, -16}}));

    constexpr uint32_t bDesc = 0x20000400, aDesc = 0x10000400;
    // Exactly the four words of B's descriptor that may be read. There is none at bDesc - 12, so
    // copying B's Stop would throw instead of passing unnoticed.
    std::map<uint32_t, uint32_t> midMemory = {{bDesc + 12, aDesc}, {bDesc - 4, 0xF1}, {bDesc - 8, 0x41}, {bDesc - 16, 0x43}};
    Loaded l = load(out.codeFile, [&](const std::string&, const std::string&) { return bDesc; }, [&](uint32_t a) { return midMemory.at(a); });
    const Export* c = find(exportsOf(l), "C^");
    ASSERT_TRUE(c);
    uint32_t t = c->typ;
    EXPECT_EQ(vt::abi::typeLevel(l.word(t + 8)), 2u);
    // This address comes from the word at bDesc + 12, B's own first base; Top has no import that
    // would give it.
    EXPECT_EQ(l.word(t + 12), aDesc);
    EXPECT_EQ(l.word(t + 16), bDesc);
    EXPECT_EQ(l.word(t + 20), t);
    EXPECT_EQ(l.word(t - 4), 0xF1u);
    EXPECT_EQ(l.word(t - 8), 0x41u);
    EXPECT_GE(l.word(t - 12), l.code()) << "slot 2 is C's own Stop";
    // Slot 3 lies at -4 * (3 + 1) = -16 and holds B's Pause.
    EXPECT_EQ(l.word(t - 16), 0x43u);
    // Four slots, 0 to 3, so the end mark is the fifth word below the tag.
    EXPECT_EQ(static_cast<int32_t>(l.word(t - 20)), -1);
}

// The loader finds an anonymous type by its fingerprint alone; procedure
// types are compared by signature, so these two would be one to it.
TEST(ModuleLinker, AnonymousTypesWithOneFingerprintAreRefusedNamingBoth) {
    Scratch s;
    // P and Q differ only in the name of their parameter, which is not part of the signature. The
    // two array types thus get one fingerprint, though they are different types.
    std::string e = s.refusal("module M\ntype P = procedure(x: int32)\ntype Q = procedure(y: int32)\nvar a: array 4 of P\nvar b: array 4 of Q\n",
                              {std::string(prelude) + "void *M_a[4], *M_b[4];\nVT_MODULE_BODY(M) {}\n"});
    EXPECT_NE(e.find("M.decl: the anonymous types array 4 of M.P and array 4 of M.Q share the fingerprint"), std::string::npos) << e;
    // The counterpart that must link: a and b have the very same type, and the other length gives
    // c a fingerprint of its own. An empty refusal means success.
    EXPECT_EQ(s.refusal("module M\ntype P = procedure(x: int32)\nvar a: array 4 of P\nvar b: array 4 of P\nvar c: array 5 of P\n",
                        {std::string(prelude) + "void *M_a[4], *M_b[4], *M_c[5];\nVT_MODULE_BODY(M) {}\n"}),
              "")
        << "one anonymous type used twice, and another of another length";
}

// The symbol _My_Lib_Run@0 can be read as Lib_Run of My or as Run of My_Lib. With both modules
// imported and both exporting a match, the first link must take the longer module name.
TEST(ModuleLinker, ImportedModuleNamesMayHoldUnderscores) {
    Scratch s;
    s.write("My.kms", "module My\nproc Lib_Run(): int32\n");
    s.write("My_Lib.kms", "module My_Lib\nproc Run(): int32\nvar count: int32\n");
    auto out = s.link("module User\nimport My My_Lib\n",
                      {std::string(prelude) + "int32_t VT_CALL My_Lib_Run(void);\nextern int32_t My_Lib_count;\n"
                                              "VT_MODULE_BODY(User) { My_Lib_count = My_Lib_Run(); }\n"});
    vt::sdk::CodeFile f;
    ASSERT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
    // An imported module keeps its section even when nothing of it is used, so the position of a
    // section follows the import line.
    ASSERT_EQ(f.importSections.size(), 2u);
    EXPECT_TRUE(f.importSections[0].entries.empty()) << "My is imported but nothing of it is used";
    ASSERT_EQ(f.importSections[1].entries.size(), 2u);
    EXPECT_EQ(f.importSections[1].module, "My_Lib");
    EXPECT_EQ(f.importSections[1].entries[0].name, "Run");
    EXPECT_EQ(f.importSections[1].entries[1].name, "count");
    // The shorter name binds what only it exports.
    auto other = s.link("module User2\nimport My My_Lib\n",
                        {std::string(prelude) + "int32_t VT_CALL My_Lib_Run_(void) __asm__(\"_My_Lib_Run@0\");\n"
                                                "VT_MODULE_BODY(User2) { (void)My_Lib_Run_(); }\n"});
    f = {};
    ASSERT_EQ(vt::sdk::readCodeFile(other.codeFile, f), "");
    EXPECT_EQ(f.importSections[1].entries.size(), 1u);
}

// An importer linked against one version of an interface keeps its
// fingerprints: against a changed interface they differ where the change
// reaches, against the same interface relinked they are the same.
TEST(SymbolFiles, AStaleImporterHasOtherFingerprints) {
    // The cases below change this text by searching for pieces of it, so its wording and spacing
    // matter.
    const std::string lib = "module Lib\ntype Point = record size 8\n  field x: int32 @0\n  field y: int32 @4\nproc Norm(in p: Point, scale: int32): int32\nproc Origin(): int32\n";
    // A record passed by reference takes two words, its address and its type tag. Norm therefore
    // has three C parameters for the two that are declared.
    const char* libCode = "int32_t VT_CALL Lib_Norm(const void *p, void *tag, int32_t scale) { (void)tag; return scale * ((const int32_t *)p)[1]; }\n"
                          "int32_t VT_CALL Lib_Origin(void) { return 0; }\nVT_MODULE_BODY(Lib) {}\n";
    // Passing Lib_Point_desc makes the type Point an import too; otherwise the importer would
    // carry fingerprints of the two procedures only.
    const char* userCode = "int32_t VT_CALL Lib_Norm(const void *p, void *tag, int32_t scale);\nint32_t VT_CALL Lib_Origin(void);\nextern char Lib_Point_desc[];\n"
                           "int32_t point[2], result;\nVT_MODULE_BODY(User) { result = Lib_Norm(point, Lib_Point_desc, 2) + Lib_Origin(); }\n";
    // The fingerprints by name as Lib offers them. For a type, mode 2, the one that importers of a
    // record are checked against is the second, which stands in the offset word.
    auto exported = [](const vt::sdk::LinkOutput& out) {
        std::map<std::string, int32_t> fp;
        for (const Export& e : exportsOf(load(out.codeFile, noImports))) fp[e.name] = e.mode == 2 ? e.offset : e.fprint;
        return fp;
    };
    // The fingerprints by name as the importer has recorded them in its first import section, read
    // from the file without loading it.
    auto imported = [](const vt::sdk::LinkOutput& out) {
        std::map<std::string, int32_t> fp;
        vt::sdk::CodeFile f;
        EXPECT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
        for (const auto& e : f.importSections.at(0).entries) fp[e.name] = e.fprint;
        return fp;
    };
    Scratch s;
    auto v1 = s.link(lib, {std::string(prelude) + libCode});
    // The importer must see the symbol file of this very link, so it is written before User is
    // linked.
    s.write("Lib.kms", v1.symbolFile);
    auto user = s.link("module User\nimport Lib\n", {std::string(prelude) + userCode});
    auto linkedAgainst = imported(user);
    EXPECT_EQ(linkedAgainst, (std::map<std::string, int32_t>{{"Norm", exported(v1)["Norm"]}, {"Origin", exported(v1)["Origin"]}, {"Point", exported(v1)["Point"]}}));

    // Linking the same interface again has to give the same symbol file to the letter, or
    // importers would go stale without a change.
    auto again = s.link(lib, {std::string(prelude) + libCode});
    EXPECT_EQ(again.symbolFile, v1.symbolFile);
    EXPECT_EQ(exported(again), exported(v1));

    // An edit of the interface and the names whose fingerprints it must change. A change of Point
    // reaches Norm through its parameter, but never Origin.
    struct {
        const char* what;
        std::string from, to;
        std::vector<std::string> stale;
    } cases[] = {
        {"a field offset", "y: int32 @4", "y: int32 @2", {"Norm", "Point"}},
        {"a field type", "y: int32 @4", "y: real32 @4", {"Norm", "Point"}},
        {"a parameter type", "scale: int32", "scale: set", {"Norm"}},
        {"a parameter mode", "in p: Point", "var p: Point", {"Norm"}},
        {"a result type", "scale: int32): int32", "scale: int32): set", {"Norm"}},
        {"a result", "Origin(): int32", "Origin(): int16", {"Origin"}},
    };
    for (auto& c : cases) {
        std::string changed = lib;
        // Replaces the first occurrence. A text that is not in lib makes find return npos, and
        // replace then throws, so a mistyped case cannot pass as unchanged.
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        // The C code stays as it was. This works because the edits keep the parameters' size on
        // the stack and with it the decorated names the linker looks for.
        auto v2 = exported(s.link(changed, {std::string(prelude) + libCode}));
        for (const auto& [name, fp] : linkedAgainst) {
            // Both directions are checked: names on the list must differ, and the rest must be
            // equal, so that a change does not spread to importers it does not concern.
            bool stale = std::find(c.stale.begin(), c.stale.end(), name) != c.stale.end();
            if (stale) EXPECT_NE(v2.at(name), fp) << c.what << ": the importer's " << name << " would be accepted";
            else EXPECT_EQ(v2.at(name), fp) << c.what << ": " << name << " changed";
        }
    }
}

// Follows one procedure through a change of its interface, with the importer linked before and
// after it.
TEST(SymbolFiles, AModuleLinkedAgainstAnOlderInterfaceKeepsTheOldFingerprint) {
    Scratch s;
    const char* lib = "int32_t VT_CALL Lib_Scale(int32_t x) { return 3 * x; }\nVT_MODULE_BODY(Lib) {}\n";
    const char* user = "int32_t VT_CALL Lib_Scale(int32_t x);\nint32_t result;\nVT_MODULE_BODY(User) { result = Lib_Scale(2); }\n";
    auto exported = [](const vt::sdk::LinkOutput& out) {
        auto exports = exportsOf(load(out.codeFile, noImports));
        // A failed search is reported by find, which then returns null, so Scale must be exported
        // by whatever is passed in.
        return find(exports, "Scale")->fprint;
    };
    auto imported = [](const vt::sdk::LinkOutput& out) {
        vt::sdk::CodeFile f;
        EXPECT_EQ(vt::sdk::readCodeFile(out.codeFile, f), "");
        return f.importSections.at(0).entries.at(0).fprint;
    };

    auto libV1 = s.link("module Lib\nproc Scale(x: int32): int32\n", {std::string(prelude) + lib});
    s.write("Lib.kms", libV1.symbolFile);
    auto userV1 = s.link("module User\nimport Lib\n", {std::string(prelude) + user});
    EXPECT_EQ(imported(userV1), exported(libV1));

    // The same stack layout, another interface: the parameter is a set now.
    auto libV2 = s.link("module Lib\nproc Scale(x: set): int32\n", {std::string(prelude) + lib});
    EXPECT_NE(exported(libV2), exported(libV1));
    EXPECT_EQ(imported(userV1), exported(libV1)) << "the old importer keeps the old fingerprint";
    // Overwrites the older symbol file. Without this, User would be linked against the first
    // interface again.
    s.write("Lib.kms", libV2.symbolFile);
    auto userV2 = s.link("module User\nimport Lib\n", {std::string(prelude) + user});
    EXPECT_EQ(imported(userV2), exported(libV2));

    // The symbol file the linker writes reads back to the module's interface, fingerprints checked.
    vt::sdk::Universe u;
    u.add(vt::sdk::parseDeclarations("Lib.kms", libV2.symbolFile));
    u.resolve();
    // givenFprints holds what the text of the symbol file states, here compared with the
    // fingerprint in the code file of the same link.
    EXPECT_EQ(u.module("Lib").givenFprints.at("Scale"), exported(libV2));
}

TEST(ModuleSdk, TrapsAndInterfaceMethodsInC) {
    Scratch s;
    // The frame of an interface method refers to this handler, so the Kernel of this test has to
    // export it.
    s.write("Kernel.kms", std::string(kernelKms) + "proc InterfaceTrapHandler(excpRec: int32, estFrame: int32, context: int32, dispCont: int32): int32\n");
    const char* decl = "module Com\nimport Kernel\ntype Counter = pointer to record size 4\n  field n: int32 @0\n  method 1 Add(x: int32): int32\n";
    // The number of bytes is the macro's second argument after the name: 8 here, four for self and
    // four for x. It is a parameter so that the end of the test can give a wrong one.
    auto method = [](int bytes) {
        return std::string(prelude) + "VT_INTERFACE_METHOD(int32_t, Com_Counter_Add, " + std::to_string(bytes) +
               ", (void *self, int32_t x)) {\n"
               "    VT_ASSERT(x != 0, 21);\n"
               "    if (x == 1) VT_HALT(77);\n"
               "    if (x == 2) VT_CHECK_TRAP(7);\n"
               "    return *(int32_t *)self += x;\n"
               "}\n"
               "VT_MODULE_BODY(Com) {}\n";
    };
    auto out = s.link(decl, {method(8)});
    constexpr uint32_t handler = 0x10002000;
    // The handler must be the only import; the resolver checks the name at each request.
    Loaded l = load(out.codeFile, [&](const std::string& m, const std::string& n) {
        EXPECT_EQ(m + "." + n, "Kernel.InterfaceTrapHandler");
        return handler;
    });
    ASSERT_EQ(l.file.importSections.size(), 1u);
    ASSERT_EQ(l.file.importSections[0].entries.size(), 1u);
    EXPECT_EQ(l.file.importSections[0].entries[0].name, "InterfaceTrapHandler");

    // The method in slot 1 of Counter^ begins with its interface frame.
    const Export* counter = find(exportsOf(l), "Counter^");
    ASSERT_TRUE(counter);
    // Slot 1 is the second word below the tag. The result is turned from an address into an index
    // of the module vector.
    uint32_t add = l.word(counter->typ - 8) - Loaded::moduleBlock;
    // The comparisons below read up to add + 25, so 32 bytes are enough to keep them within the
    // vector.
    ASSERT_LT(add + 32, l.module.size());
    // Seven bytes, the last being the opcode of a push. Its operand, the address of the handler,
    // fills the bytes from 7 to 10, and the frame is linked from 11 on.
    const std::vector<uint8_t> prologue = {0x55, 0x53, 0x57, 0x56,  // push ebp, ebx, edi, esi
                                           0x6A, 0x08,              // push 8: the parameter bytes
                                           0x68};                   // push the handler
    EXPECT_EQ(std::vector<uint8_t>(l.module.begin() + add, l.module.begin() + add + prologue.size()), prologue);
    // Expects the loaded address rather than the zero or link in the file, so this also shows that
    // the import was fixed up.
    EXPECT_EQ(l.word(Loaded::moduleBlock + add + 7), handler);
    const std::vector<uint8_t> link = {0x64, 0xFF, 0x35, 0, 0, 0, 0, 0x64, 0x89, 0x25, 0, 0, 0, 0};  // push fs:[0]; mov fs:[0], esp
    EXPECT_EQ(std::vector<uint8_t>(l.module.begin() + add + 11, l.module.begin() + add + 25), link);

    // The trap instructions of the halt, the assertion and the check.
    std::string code(l.module.begin() + (l.code() - Loaded::moduleBlock), l.module.begin() + (l.vars() - Loaded::moduleBlock));
    // The lengths are given because a zero byte would end the literal early, as in C2 08 00, the
    // return that removes 8 bytes of parameters. 0x15 is the 21 of the assertion, 0x4D the 77 of
    // the halt, and 0xE7 is 0xE0 with the check number 7.
    for (const std::string& bytes : {std::string("\x8D\xF0\x15", 3), std::string("\x8D\xF0\x4D", 3), std::string("\x8D\xE7", 2),
                                     std::string("\xC2\x08\x00", 3)})
        EXPECT_NE(code.find(bytes), std::string::npos) << std::hex << (bytes[1] & 0xFF);

    // A parameter byte count that is not the method's fails the link.
    std::string e = s.refusal(decl, {method(12)});
    // The count is part of the name the frame calls, while the compiler decorates the body with
    // the 8 bytes its two parameters take. With 12 the names differ, and the link fails instead of
    // returning with a wrong stack.
    EXPECT_NE(e.find("undefined symbol _Com_Counter_Add_Inner@12"), std::string::npos) << e;
}
