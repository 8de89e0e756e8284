// Module names and file names, and the kernel's own case rules they use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/services/characters.h"
#include "kernel/traps/trap.h"
#include "trap_catcher.h"

namespace vt::kernel {

namespace {

std::u16string Str(const char16_t* s) { return s; }

// Readable in failure messages: codes from 0x80 up as \xHH.
std::string Shown(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        // Control codes below 0x20 also take the hex form; 0x7F is still put out as it is.
        if (c >= 0x20 && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Enough for the longest case: \xFFFF is six characters, and the terminator makes
            // seven.
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%X", c);
            out += hex;
        }
    }
    return out;
}

// The array length that the kernel calls take, terminator included: Init gives 5. Leaving out the
// terminator would make the kernel see an unterminated array.
int32_t Len(const char16_t* s) { return static_cast<int32_t>(Str(s).size()) + 1; }

}  // namespace

TEST(KernelCase, CapitalsAndLowerCaseOfWindows1251) {
    struct {
        char16_t ch;
        bool cap;
        char16_t low;
    } cases[] = {
        {u'A', true, u'a'},   {u'Z', true, u'z'},   {u'a', false, u'a'},  {u'@', false, u'@'},  {u'[', false, u'['},
        {0xC0, true, 0xE0},   {0xDF, true, 0xFF},   {0xD7, true, 0xF7},   {0xE0, false, 0xE0},  {0xA8, true, 0xB8},
        {0xB8, false, 0xB8},  {0xBF, false, 0xBF},  {0, false, 0},        {0xFF, false, 0xFF},
        {0x410, false, 0x410}, {0xFFFF, false, 0xFFFF},  // from 256 up: no capitals, unchanged
    };
    // In the table most Windows-1251 letters lie 0x20 below their lower case, as 0xC0 and 0xE0 do,
    // but 0xA8 and 0xB8 are only 0x10 apart. A plain offset of 0x20 would therefore fail.
    for (auto& c : cases) {
        EXPECT_EQ(IsCap(c.ch), c.cap) << std::hex << int(c.ch);
        EXPECT_EQ(Low(c.ch), c.low) << std::hex << int(c.ch);
    }
}

// The name breaks before the first capital that follows a non-capital. Digits count as
// non-capitals, so Lab2Tools breaks before the T. Without a break the whole name goes to tail and
// head stays empty, as with Kernel.
TEST(SplitName, SubsystemAndProperName) {
    struct {
        const char16_t *name, *head, *tail;
    } cases[] = {
        {u"HostFiles", u"Host", u"Files"},
        {u"StdLoader", u"Std", u"Loader"},
        {u"Init", u"", u"Init"},
        {u"Kernel", u"", u"Kernel"},
        {u"HTMLView", u"", u"HTMLView"},  // no capital after a non-capital
        {u"", u"", u""},
        {u"A", u"", u"A"},
        {u"aB", u"a", u"B"},
        {u"DemoHelloWorld", u"Demo", u"HelloWorld"},  // only the first break counts
        {u"Lab2Tools", u"Lab2", u"Tools"},
        {u"\xCC\xEE\xE9\xD4\xE0\xE9\xEB", u"\xCC\xEE\xE9", u"\xD4\xE0\xE9\xEB"},  // Windows-1251 capitals break names too
        {u"x\xA8", u"x", u"\xA8"},
        {u"a\x0411", u"", u"a\x0411"},  // a Unicode capital is not one
    };
    for (auto& c : cases) {
        char16_t head[32], tail[32];
        Kernel_SplitName(c.name, Len(c.name), head, 32, tail, 32);
        EXPECT_EQ(Shown(head), Shown(c.head)) << Shown(c.name);
        EXPECT_EQ(Shown(tail), Shown(c.tail)) << Shown(c.name);
    }
}

// Source and destination share a buffer here. Writing Host and its terminator over HostFiles
// destroys the F, so the tail comes out as Files only if the name was copied first. The second
// call does the same with tail as the shared buffer.
TEST(SplitName, TheNameIsPassedByValue) {
    char16_t name[32] = u"HostFiles", tail[32];
    Kernel_SplitName(name, 32, name, 32, tail, 32);
    EXPECT_EQ(Shown(name), "Host");
    EXPECT_EQ(Shown(tail), "Files");
    char16_t head[32], same[32] = u"StdLoader";
    Kernel_SplitName(same, 32, head, 32, same, 32);
    EXPECT_EQ(Shown(head), "Std");
    EXPECT_EQ(Shown(same), "Loader");
}

// Lengths include the terminator: Host needs 5 and Files needs 6, so 4 and 5 are each one short.
// The trap number tells which step failed: filling an array character by character gives the index
// trap, and the final move to tail gives the string trap.
TEST(SplitName, DestinationsTooShortTrap) {
    struct {
        const char16_t* name;
        int32_t headLen, tailLen;
        int trap;
    } cases[] = {
        {u"HostFiles", 4, 32, trap::indexOutOfRange},  // no room for head's terminator
        {u"HostFiles", 5, 5, trap::indexOutOfRange},   // nor for tail's
        {u"Kernel", 3, 32, trap::indexOutOfRange},     // head holds the name before it is moved to tail
        {u"Kernel", 32, 6, trap::stringTooLong},       // the move to tail
        {u"", 0, 1, trap::indexOutOfRange},
    };
    for (auto& c : cases) {
        // The real arrays are at least as long as the lengths passed on, so a missing check shows
        // up as a wrong result and does not damage the stack.
        char16_t head[32], tail[32];
        test::Caught caught =
            test::CatchTrap([&] { Kernel_SplitName(c.name, Len(c.name), head, c.headLen, tail, c.tailLen); });
        EXPECT_EQ(test::TrapNumber(caught), c.trap) << Shown(c.name) << " " << c.headLen << " " << c.tailLen;
    }
    char16_t head[8], tail[8];
    // The smallest lengths that work, one more in each case than those that trap in the table.
    EXPECT_FALSE(test::CatchTrap([&] { Kernel_SplitName(u"HostFiles", 10, head, 5, tail, 6); }).trapped);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] {
                  // Three characters fill the array and leave no terminator. Both destinations
                  // have ample room, so the trap can only come from reading past the source.
                  const char16_t unterminated[3] = {u'A', u'b', u'C'};
                  Kernel_SplitName(unterminated, 3, head, 8, tail, 8);
              })),
              trap::indexOutOfRange);
}

// A name without a dot gets the extension, in lower case, if its length is less than the capacity
// minus 4; otherwise it stays as it is, without a trap. An empty type stands for kmd. With
// capacity 9, Init has 4 < 5, and Init.kmc with its terminator takes exactly 9.
TEST(MakeFileName, AddsTheExtensionWhereThereIsRoom) {
    struct {
        int32_t capacity;
        const char16_t *name, *type, *result;
    } cases[] = {
        {32, u"Init", u"kmc", u"Init.kmc"},
        {32, u"Init", u"KMC", u"Init.kmc"},
        {32, u"Doc.", u"kmc", u"Doc"},  // a dot that ends the name goes
        {32, u"Doc.txt", u"kmc", u"Doc.txt"},
        {32, u"a.b.c", u"kmc", u"a.b.c"},
        {32, u"Doc", u"", u"Doc.kmd"},
        {32, u"Doc", u"Abcdefg", u"Doc.abcdefg"},  // the longest extension
        {32, u"Doc", u"\xD2\xC5\xCA\xD1\xD2", u"Doc.\xF2\xE5\xEA\xF1\xF2"},  // Windows-1251 capitals too
        {8, u"Init", u"kmc", u"Init"},              // 4 is not less than 8 - 4
        {9, u"Init", u"kmc", u"Init.kmc"},          // fills the array
    };
    for (auto& c : cases) {
        char16_t name[32];
        std::u16string initial = c.name;
        // The call edits the name in place, so each case needs a writable copy. The + 1 takes the
        // terminator along.
        std::copy(initial.c_str(), initial.c_str() + initial.size() + 1, name);
        Kernel_MakeFileName(name, c.capacity, c.type, Len(c.type));
        EXPECT_EQ(Shown(name), Shown(c.result)) << Shown(c.name) << " " << Shown(c.type) << " " << c.capacity;
    }
}

// The room test allows for three letters only, so a longer extension can pass it and still not
// fit. With capacity 10, Doc has 3 < 6, but Doc.abcdefg needs 12 with its terminator.
TEST(MakeFileName, AnExtensionThatDoesNotFitTrapsBeforeWriting) {
    struct {
        int32_t capacity;
        const char16_t *name, *type;
    } cases[] = {
        {32, u"Doc", u"Abcdefgh"},  // more than the 7 characters of the extension buffer
        {9, u"Init", u"kmcx"},      // room for a three-letter extension only
        {10, u"Doc", u"abcdefg"},
        {6, u"D", u"kmcx"},
    };
    for (auto& c : cases) {
        char16_t name[32];
        std::u16string initial = c.name;
        std::copy(initial.c_str(), initial.c_str() + initial.size() + 1, name);
        test::Caught caught = test::CatchTrap([&] { Kernel_MakeFileName(name, c.capacity, c.type, Len(c.type)); });
        EXPECT_EQ(test::TrapNumber(caught), trap::stringTooLong) << Shown(c.name) << " " << Shown(c.type);
        // The result must be complete before it is moved to name; a kernel that appended in place
        // would leave part of the extension here.
        EXPECT_EQ(Shown(name), Shown(c.name)) << "nothing written before the trap";
    }
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] {
                  // No terminator within the capacity of 3, so the search for the end of the name
                  // runs out of the array and gives the index trap, not the string trap.
                  char16_t unterminated[3] = {u'D', u'o', u'c'};
                  Kernel_MakeFileName(unterminated, 3, u"kmc", 4);
              })),
              trap::indexOutOfRange);
}

}  // namespace vt::kernel
