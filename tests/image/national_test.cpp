// Module National: character classes, case and Windows-1251/Unicode conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel.h"
#include "national/national.h"
#include "kernel/traps/trap.h"
#include "trap_catcher.h"

namespace vt::national {

namespace {

// Looks through the whole module list, loaded modules included, and gives nullptr if there is no
// such module. The index trap test needs the descriptor for the bounds of the code block.
const abi::Module* National() {
    for (abi::Module* m = Kernel_modList; m; m = m->next.get())
        if (std::strcmp(m->name, "National") == 0) return m;
    return nullptr;
}

}  // namespace

TEST(National, CaseFollowsTheWindows1251Pairs) {
    struct {
        char16_t ch, cap, low;
    } cases[] = {
        {u'a', u'A', u'a'},    {u'A', u'A', u'a'},    {u'z', u'Z', u'z'},   {u'@', u'@', u'@'},   {u'[', u'[', u'['},
        {0xE0, 0xC0, 0xE0},    {0xC0, 0xC0, 0xE0},    {0xE9, 0xC9, 0xE9},   // Windows-1251, not Latin-1
        {0xF7, 0xD7, 0xF7},    {0xFF, 0xDF, 0xFF},    {0xB8, 0xA8, 0xB8},   {0xA8, 0xA8, 0xB8},
        {0xBF, 0xBF, 0xBF},    {0x80, 0x80, 0x80},    {0, 0, 0},
        {0x451, 0x451, 0x451}, {0x401, 0x401, 0x401}, {0x100, 0x100, 0x100}, {0xFFFF, 0xFFFF, 0xFFFF},  // 256 and up
    };
    // Both functions leave a character without a partner unchanged. 0x451 and 0x401 are a Unicode
    // pair, but they stay as they are because only codes below 256 have case here.
    for (auto& c : cases) {
        EXPECT_EQ(National_Cap(c.ch), c.cap) << std::hex << int(c.ch);
        EXPECT_EQ(National_Low(c.ch), c.low) << std::hex << int(c.ch);
    }
}

// In this table the classes nest: each capital is a letter, each letter may start an identifier,
// and what may start one may also continue it. The underscore joins at the third step and digits
// only at the last. 0x40, 0x5B, 0x60 and 0x7B are the direct neighbours of the two ASCII letter
// ranges.
TEST(National, ClassesOfCharacters) {
    struct {
        char16_t ch;
        bool cap, letter, firstIdent, ident;
    } cases[] = {
        {u'A', true, true, true, true},     {u'Z', true, true, true, true},     {u'a', false, true, true, true},
        {u'z', false, true, true, true},    {0x40, false, false, false, false}, {0x5B, false, false, false, false},
        {0x60, false, false, false, false}, {0x7B, false, false, false, false}, {u'_', false, false, true, true},
        {u'5', false, false, false, true},  {u'0', false, false, false, true},  {u'9', false, false, false, true},
        {0xC0, true, true, true, true},     {0xDF, true, true, true, true},     {0xD7, true, true, true, true},
        {0xE0, false, true, true, true},    {0xFF, false, true, true, true},    {0xA8, true, true, true, true},
        {0xB8, false, true, true, true},    {0xBF, false, false, false, false}, {0xAA, false, false, false, false},
        {0x410, false, false, false, false},  // Cyrillic letters are letters only in their Windows-1251 form
        {0x161, false, false, false, false},  // without bit 5 it is 0x141, no ASCII letter
        {0x141, false, false, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.ch));
        EXPECT_EQ(National_IsCap(c.ch), c.cap);
        EXPECT_EQ(IsLetter(c.ch), c.letter);
        EXPECT_EQ(National_IsFirstIdentChar(c.ch), c.firstIdent);
        EXPECT_EQ(National_IsIdentChar(c.ch), c.ident);
    }
    // The range is 0x400 to 0x4FF, tested on both sides of each end. It concerns Unicode codes
    // only: 0xC0 counts as a letter above but is not in it.
    EXPECT_FALSE(IsCyrillic(0x3FF));
    EXPECT_TRUE(IsCyrillic(0x400));
    EXPECT_TRUE(IsCyrillic(0x4FF));
    EXPECT_FALSE(IsCyrillic(0x500));
    EXPECT_FALSE(IsCyrillic(0xC0));
}

// 0xC0 to 0x410 and 0xFF to 0x44F are both a shift of 0x350, while 0xA8 and 0xB8 have targets of
// their own. A question mark is the result for a code without a counterpart, even inside the
// Cyrillic range, as 0x400 and 0x4FF show.
TEST(National, ConversionBetweenWindows1251AndUnicode) {
    struct {
        char16_t from, to;
    } toUnicode[] = {{0xC0, 0x410}, {0xFF, 0x44F}, {0xA8, 0x401}, {0xB8, 0x451}, {0x80, u'?'},
                     {0xBF, u'?'},  {0x7F, 0x7F},  {u'A', u'A'},  {0, 0}},
      fromUnicode[] = {{0x410, 0xC0}, {0x44F, 0xFF}, {0x451, 0xB8}, {0x401, 0xA8}, {0x404, u'?'}, {0x400, u'?'},
                       {0x4FF, u'?'}, {0xE9, u'?'},  {u'A', u'A'},  {0x7E, 0x7E},  {0x7F, u'?'},  {0x20AC, u'?'}};
    for (auto& c : toUnicode) EXPECT_EQ(National_ConvertToUnicode(c.from), c.to) << std::hex << int(c.from);
    for (auto& c : fromUnicode) EXPECT_EQ(National_ConvertFromUnicode(c.from), c.to) << std::hex << int(c.from);
    // Every code that has a Unicode character comes back from it, but 0x7F.
    for (char16_t c = 0; c < 256; ++c) {
        char16_t u = National_ConvertToUnicode(c);
        // A question mark stands for a missing counterpart and cannot lead back to c. 0x7F is left
        // out because it converts to itself one way but to a question mark on the way back.
        if (u != u'?' && c != 0x7F) {
            EXPECT_EQ(National_ConvertFromUnicode(u), c) << std::hex << int(c);
        }
    }
}

TEST(National, ConvertToUnicodeOfACharacterFrom256UpIsTheIndexTrap) {
    const abi::Module* national = National();
    ASSERT_NE(national, nullptr);
    // The first code past the table, a Cyrillic letter that is already Unicode, and the largest
    // code there is.
    for (char16_t ch : {char16_t{0x100}, char16_t{0x410}, char16_t{0xFFFF}}) {
        kernel::test::Caught caught = kernel::test::CatchTrap([ch] { National_ConvertToUnicode(ch); });
        EXPECT_EQ(kernel::test::TrapNumber(caught), kernel::trap::indexOutOfRange) << std::hex << int(ch);
        // The address where the trap was raised must lie in National's half-open code range, which
        // shows that the index check is in the module's own code and not in a procedure it calls.
        uint32_t pc = reinterpret_cast<uint32_t>(caught.pc);
        EXPECT_GE(pc, national->code.value) << "raised in National's own code";
        EXPECT_LT(pc, national->code.value + national->codeSize);
    }
    // The last valid index, so the limit is neither too low nor too high.
    EXPECT_FALSE(kernel::test::CatchTrap([] { National_ConvertToUnicode(0xFF); }).trapped);
}

}  // namespace vt::national
