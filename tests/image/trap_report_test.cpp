// The default trap viewer's text, from trap records made up for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/locks/tls.h"
#include "trap_test_support.h"
#include "kernel/traps/trap_viewer.h"

namespace vt::kernel {

namespace {

// Eight upper-case digits with leading zeros, highest first: the shift runs from 28 down to 0, so
// 0x1234 gives 00001234.
std::string Hex(uint32_t x) {
    char s[9];
    for (int i = 0; i < 8; ++i) s[i] = "0123456789ABCDEF"[x >> (28 - 4 * i) & 15];
    s[8] = 0;
    return s;
}

uint32_t Adr(const void* p) { return reinterpret_cast<uint32_t>(p); }

// Puts made-up values into the main thread's trap record and calls the viewer directly, so no real
// trap is needed. The record is saved and restored around each test.
class TrapReports : public testing::Reports {
protected:
    void SetUp() override {
        Reports::SetUp();
        saved_ = mainTLS.record;
    }
    void TearDown() override {
        mainTLS.record = saved_;
        Reports::TearDown();
    }
    // The report of a trap err at pc with the frame chain of stack_, starting at fp.
    std::vector<std::string> Report(int32_t err, int32_t val, uint32_t pc, const uint32_t* fp) {
        abi::TLS& t = mainTLS.record;
        t.err = err;
        t.val = val;
        t.pc = static_cast<int32_t>(pc);
        t.fp = static_cast<int32_t>(Adr(fp));
        // The made-up stack reaches from sp up to, but not including, stack. Frame pointers have
        // to lie in this range for the viewer to follow them.
        t.sp = static_cast<int32_t>(Adr(stack_));
        t.stack = static_cast<int32_t>(Adr(stack_ + frameWords));
        DefaultTrapViewer();
        std::vector<testing::Box> boxes = Boxes();
        if (boxes.empty()) {
            // Checked first because back() on an empty vector is undefined. The empty result makes
            // the caller's comparison fail as well.
            ADD_FAILURE() << "the viewer recorded no box";
            return {};
        }
        EXPECT_EQ(boxes.back().caption, "Veltrane");
        return boxes.back().lines;
    }
    // Frame i at stack_[2i]: the caller's frame pointer, then the return address.
    void Frame(int i, uint32_t returnAddress, const uint32_t* callerFp) {
        stack_[2 * i] = Adr(callerFp);
        stack_[2 * i + 1] = returnAddress;
    }
    static constexpr int frameWords = 64;
    uint32_t stack_[frameWords]{};
    abi::TLS saved_;
};

}  // namespace

TEST_F(TrapReports, MessageLines) {
    struct Case {
        int32_t err, val;
        const char* line;
    } cases[] = {
        {20, 0, "trap #020"},
        {0, 0, "trap #000"},
        {128, 0, "trap #128"},
        {200, 0, "keyboard interrupt"},
        {137, 0, "stack overflow"},
        {202, 0x12340F0B, "illegal instruction:  0F0B"},
        {204, 0, "illegal memory write [ad = 00000000]"},
        {205, static_cast<int32_t>(0xDEADBEEF), "illegal execution [ad = DEADBEEF]"},
        {-0x42, 0, "exception #42"},
    };
    // Trap 202 shows the low 16 bits of val, so 0x12340F0B gives 0F0B. A negative err is an
    // exception and appears in hexadecimal without its sign: -0x42 gives #42.
    for (const Case& c : cases) EXPECT_EQ(Report(c.err, c.val, 0, nullptr).at(0), c.line);
}

TEST_F(TrapReports, FramesNameTheirModuleAndProcedure) {
    // With importers at -1 the module counts as unloaded, and the report puts its name in
    // parentheses with no procedure.
    testing::FakeModule unloaded("Gone", -1, {0});
    // Two bytes past the entry, so the address lies inside Quit.
    uint32_t quit = Adr(reinterpret_cast<const void*>(Kernel_Quit)) + 2;
    Frame(0, quit, &stack_[2]);
    Frame(1, unloaded.code(4), &stack_[4]);
    Frame(2, 0x00000000, nullptr);  // the next frame pointer is off the stack: the chain ends
    // The first pc comes from the record and lies in no module, so it is shown bare. Each later
    // line takes its pc from the frame before it: frame 0 holds the address in Quit, which is
    // printed with the fp of frame 1.
    std::vector<std::string> lines = Report(20, 0, 0x00001234, &stack_[0]);
    std::vector<std::string> expected = {
        "trap #020",
        "- (pc=00001234, fp=" + Hex(Adr(&stack_[0])) + ")",
        "- Kernel.Quit  (pc=" + Hex(quit - Kernel_desc.code.value) + ", fp=" + Hex(Adr(&stack_[2])) + ")",
        "- (Gone)  (pc=00000004, fp=" + Hex(Adr(&stack_[4])) + ")",
        "- (pc=00000000, fp=00000000)",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TrapReports, AtMostTwelveFrames) {
    // Twenty frames are linked, more than the report takes. The first frame line shows the
    // record's pc and line k+1 the return address of frame k-1, so the twelfth shows 0x100 + 10
    // with the fp of frame 11, at stack_[22].
    for (int i = 0; i < 20; ++i) Frame(i, 0x100 + i, &stack_[2 * i + 2]);
    std::vector<std::string> lines = Report(20, 0, 0x100, &stack_[0]);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.back(), "- (pc=0000010A, fp=" + Hex(Adr(&stack_[22])) + ")");
}

TEST_F(TrapReports, TheTextIsCutAt1023CharactersAndHexNumbersAreLeftOutWhole) {
    // Lengths chosen so that the second frame's pc no longer fits: four places are left.
    std::string module(240, 'M'), procedure(244, 'P');
    // The procedure's entry: 0xFC, its end offset 16, its name; then the block's end.
    std::string entry = "\xFC\x10" + procedure + std::string(2, '\0');
    std::vector<uint8_t> block(entry.begin(), entry.end());
    testing::FakeModule loaded(module, 0, block);
    // Offsets 1, 2 and 3 all lie below the procedure's end offset 16, so every frame line starts
    // with the same long prefix.
    Frame(0, loaded.code(2), &stack_[2]);
    for (int i = 1; i < 5; ++i) Frame(i, loaded.code(3), &stack_[2 * i + 2]);
    std::vector<std::string> lines = Report(20, 0, loaded.code(1), &stack_[0]);
    std::string prefix = "- " + module + "." + procedure + "  (pc=";
    std::vector<std::string> expected = {
        "trap #020",
        prefix + "00000001, fp=" + Hex(Adr(&stack_[0])) + ")",
        prefix + ", fp",
    };
    EXPECT_EQ(lines, expected);
    size_t length = 0;
    for (const std::string& l : lines) length += l.size();
    // 9 + 515 + 497 characters and 2 separators make 1023.
    EXPECT_EQ(length + lines.size() - 1, 1023u) << "the lines and the carriage returns between them";
}

}  // namespace vt::kernel
