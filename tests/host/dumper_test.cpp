/*
 * Checks the code file reader and its printed dump on good and damaged input. Most tests link one
 * sample module, then print it whole, cut it short or overwrite bytes in it. The overlap test
 * instead assembles a minimal file by hand, because it needs fixup locations at chosen distances.
 * Damage has to end in a reported message, not in a crash.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "c_module_fixture.h"
#include "abi/code_file.h"
#include "abi/compressed.h"
#include "code_file_dump.h"

using namespace vt::test;

namespace {

// A module with something in every part of a code file.
std::vector<uint8_t> sampleCodeFile(const Scratch& s) {
    // The import is written before the link, since the module below imports Kernel and extends its
    // Hook.
    s.write("Kernel.kms",
            "module Kernel\ntype Hook = pointer to record size 8\n  method 1 Run(): int32\nvar modList: int32 readonly\nproc Quit(exitCode: int32)\n");
    // Each piece here backs a line expected in the dump: the iptr field at 12 gives the record's
    // interface pointers, VT_DLL gives the $KERNEL32 import, and the finalizer gives
    // Node.FINALIZE. Node does not override method 1, so that slot refers to Kernel.Hook^.
    return s
        .link("module Dumped\nimport Kernel\nconst size = 7\n"
              "type Node = pointer to record extends Kernel.Hook size 16\n  field next: Node @8\n  field com: ptr @12 iptr\n  finalizer\n"
              "global root: Node\nglobal com: ptr iptr\nproc Count(): int32\n",
              {"#include <veltrane/module.h>\n"
               "void VT_CALL Kernel_Quit(int32_t);\nvoid *VT_CALL Kernel_NewRec(int32_t);\nextern const int32_t Kernel_modList;\nextern char Dumped_Node_rec_desc[];\n"
               "void *VT_CALL GetStdHandle(uint32_t) VT_DLL(KERNEL32, GetStdHandle);\n"
               "void *Dumped_root, *Dumped_com;\n"
               "void VT_CALL Dumped_Node_FINALIZE(void *self) { (void)self; }\n"
               "int32_t VT_CALL Dumped_Count(void) { return Kernel_modList; }\n"
               "VT_MODULE_BODY(Dumped) { Dumped_root = Kernel_NewRec((int32_t)Dumped_Node_rec_desc + 1); GetStdHandle(0); Kernel_Quit(Dumped_Count()); }\n"})
        .codeFile;
}

std::pair<bool, std::string> dump(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    bool ok = vt::sdk::dumpCodeFile(bytes, out);
    return {ok, out.str()};
}

}  // namespace

TEST(Dumper, PrintsEveryPartOfACodeFile) {
    Scratch s;
    auto [ok, text] = dump(sampleCodeFile(s));
    EXPECT_TRUE(ok) << text;
    // Parts are searched for singly, so their order is not checked, and offsets that depend on the
    // compiler are left off. The fingerprint 14 is the constant 7 rotated left by one bit.
    for (const char* part : {"module Dumped\n", "  imports Kernel $KERNEL32\n", "  exportDir: meta+", "  procedure $$ ends at ",
                             "  procedure Count ends at ", "  procedure Node.FINALIZE ends at ", "export directory (meta ",
                             "  size const vis 4 fprint 14 ", "  Node^ type vis 1 ", "type Node^ (descriptor ", "  base: Kernel.Hook^ descriptor+",
                             "  interface pointers: 12\n", "pointer table (meta ", "; interface pointers: ", "fixups NewRec\n  offset 0: code+", "  methods: 0=code+", "1=word at Kernel.Hook^-8\n",
                             "fixups variables\n", "import Kernel\n", "  proc Quit fprint ", "  var modList fprint ", "  type Hook^ fprint ",
                             "import $KERNEL32\n  proc GetStdHandle fprint 0\n"})
        EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

TEST(Dumper, ATruncatedFileIsReportedWhereItEnds) {
    Scratch s;
    std::vector<uint8_t> whole = sampleCodeFile(s);
    // The loop stops one byte short of the whole file, which is valid. Even the loss of the last
    // byte must be noticed.
    for (size_t n = 0; n < whole.size(); ++n) {
        // The copy holds exactly n bytes, so a read past the cut leaves the buffer instead of
        // finding the rest of the file.
        auto [ok, text] = dump(std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        EXPECT_FALSE(ok) << "truncated to " << n << " bytes:\n" << text;
        EXPECT_NE(text.find("damaged code file: "), std::string::npos) << text;
    }
}

TEST(Dumper, RandomDamageNeverCrashes) {
    Scratch s;
    std::vector<uint8_t> whole = sampleCodeFile(s);
    // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 random(20261222);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> damaged = whole;
        // One to four bytes are overwritten. A byte may be hit twice or receive its old value, so
        // a round can leave a readable file; that is why success is accepted below.
        for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        auto [ok, text] = dump(damaged);
        if (!ok) {
            ++refused;
            EXPECT_NE(text.find("damaged code file: "), std::string::npos) << text;
        }
    }
    // Shows that the damage did reach the refusing paths.
    EXPECT_GT(refused, 0);
}

// Position steps whose sum passes the largest number wrap around; the
// sanitizers of this test end it at a signed overflow.
TEST(Dumper, PositionsPastTheLargestNumberWrapAround) {
    Scratch s;
    std::vector<uint8_t> damaged = sampleCodeFile(s);
    std::string text = dump(damaged).second;
    size_t at = text.find("reference block (meta ");
    ASSERT_NE(at, std::string::npos) << text;
    vt::sdk::CodeFile f;
    ASSERT_EQ(vt::sdk::readCodeFile(damaged, f), "");
    // The meta block starts at hs, right after the header, and the dump gives the offset within
    // it. 22 is the length of the searched text, so stoul starts at the number.
    size_t block = static_cast<size_t>(f.hs) + std::stoul(text.substr(at + 22));
    std::vector<uint8_t> steps;
    // From 0 the positions become 2147483647, then -2147483648, then 0 again, as two times
    // -2147483648 is a multiple of 2^32.
    for (int32_t step : {INT32_MAX, 1, INT32_MIN}) {
        // This byte moves the code position on by one, hence code 1, 2 and 3 below.
        steps.push_back(0x01);
        vt::abi::writeCompressed(steps, step);
    }
    // Overwriting in place keeps the file's length, so the sizes in its header still hold.
    std::copy(steps.begin(), steps.end(), damaged.begin() + static_cast<std::ptrdiff_t>(block));
    text = dump(damaged).second;
    for (const char* line : {"    code 1: position 2147483647\n", "    code 2: position -2147483648\n", "    code 3: position 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
}

// Two fixup locations less than four bytes apart would patch each other's bytes.
TEST(Dumper, OverlappingFixupLocationsAreRefused) {
    auto codeFile = [](int32_t second) {
        std::vector<uint8_t> f;
        auto word = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        word(vt::abi::codeFile::tag);
        word(vt::abi::codeFile::processor);
        // Seven words make 28 bytes; the compressed 0, the X and its closing zero add three.
        word(31);   // hs: up to the end of the name
        word(0);    // ms
        word(0);    // ds
        word(128);  // cs
        word(0);    // vs
        vt::abi::writeCompressed(f, 0);
        f.push_back('X');
        f.push_back(0);
        std::vector<uint8_t> code(128, 0);
        auto fixup = [&](size_t at, int32_t next) {
            uint32_t w = vt::abi::fixupWord(vt::abi::fixAbsolute, next);
            for (int i = 0; i < 4; ++i) code[at + i] = static_cast<uint8_t>(w >> (8 * i));
        };
        // The word at 4 is written last and so stays whole when the two overlap. The reader takes
        // that location first and must refuse the second one.
        fixup(static_cast<size_t>(second), 0);
        fixup(4, 0);
        f.insert(f.end(), code.begin(), code.end());
        for (int32_t link : {4, second}) {  // the NewRec and NewArr lists, one location each
            vt::abi::writeCompressed(f, link);
            vt::abi::writeCompressed(f, 0);
            vt::abi::writeCompressed(f, 0);
        }
        for (int l = 2; l < vt::abi::codeFile::fixupListCount; ++l) vt::abi::writeCompressed(f, 0);
        return f;
    };
    vt::sdk::CodeFile f;
    EXPECT_EQ(vt::sdk::readCodeFile(codeFile(8), f), "") << "four bytes apart";
    // These lie one to three bytes to either side of 4. At 1, the four bytes 1 to 4 still touch
    // byte 4.
    for (int32_t second : {5, 6, 7, 1, 2, 3}) {
        vt::sdk::CodeFile g;
        std::string e = vt::sdk::readCodeFile(codeFile(second), g);
        EXPECT_NE(e.find("the fixup location " + std::to_string(second) + " overlaps one patched before"), std::string::npos)
            << second << ": " << e;
    }
}
