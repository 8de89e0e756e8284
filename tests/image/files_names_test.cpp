// HostFiles' names: Error, Diff, Append, GetType, GetPath and the template
// of temporary names.
#include <gtest/gtest.h>

#include <string>

#include "files/host_files.h"
#include "trap_catcher.h"

namespace vt::files {

namespace {

std::string Narrow(const char16_t* s) {
    std::string r;
    while (*s) r += static_cast<char>(*s++);
    return r;
}

// The length counts the closing zero. Str points into s without copying it, so s must live as long
// as the Str is used; a temporary lasts until the end of the call it is passed to.
Str S(const std::u16string& s) { return Str{s.c_str(), static_cast<int32_t>(s.size() + 1)}; }

}  // namespace

// Several Windows errors share one result, such as 4, 39 and 112 with 81. The last two rows show
// numbers without a result of their own coming back negated: 1450 gives -1450 and -8 gives 8.
TEST(HostNames, ErrorMapsWin32ErrorsToResultCodes) {
    struct Case {
        int32_t win, res;
    } cases[] = {{0, 0},  {123, 1}, {2, 2},   {3, 2},  {80, 3},   {183, 3},  {19, 4},  {32, 6},
                 {5, 6},  {65, 6},  {8, 80},  {39, 81}, {4, 81},  {112, 81}, {-8, 8}, {1450, -1450}};
    for (Case c : cases) EXPECT_EQ(Error(c.win), c.res) << c.win;
}

// The sign gives the order, and a name that is the beginning of another comes first. Case counts
// only when the last argument is true.
TEST(HostNames, DiffIgnoresCaseAndSeparatorKindAndSortsANameBeforeItsExtensions) {
    EXPECT_LT(Diff(u"abc", u"ABD", false), 0);
    EXPECT_EQ(Diff(u"a\\b", u"A/B", false), 0);
    EXPECT_EQ(Diff(u"C:\\A", u"c:/a", false), 0);
    EXPECT_LT(Diff(u"ab", u"abc", false), 0);
    EXPECT_GT(Diff(u"abc", u"ab", false), 0);
    EXPECT_NE(Diff(u"a", u"A", true), 0);
    EXPECT_EQ(Diff(u"", u"", false), 0);
}

// A limit of 12 cuts the components to eight characters and the extension to three: LongFileName
// with type text becomes LongFile.tex. The type is added only to a name without an extension, so
// notes.md stays, and notes. gets no second dot.
TEST(HostNames, AppendCutsComponentsToTheVolumesLimit) {
    struct Case {
        const char16_t *path, *name, *type;
        int32_t max;
        const char* full;
    } cases[] = {
        {u"C:\\d", u"LongFileName", u"text", 12, "C:\\d\\LongFile.tex"},
        {u"C:\\d", u"a.b", u"txt", 12, "C:\\d\\a.b"},
        {u"C:\\d", u"ABCDEFGH.TXT", u"", 12, "C:\\d\\ABCDEFGH.TXT"},
        {u"C:\\d", u"ABCDEFGHIJ.TXT", u"", 12, "C:\\d\\ABCDEFGH.TXT"},
        {u"C:\\d", u"A.TEXT", u"", 12, "C:\\d\\A.TEX"},
        {u"C:\\d", u"Sub\\LongDirectory/x", u"kmc", 12, "C:\\d\\Sub\\LongDire/x.kmc"},
        {u"C:\\d", u"notes", u"txt", 255, "C:\\d\\notes.txt"},
        {u"C:\\d", u"notes.", u"txt", 255, "C:\\d\\notes.txt"},
        {u"C:\\d", u"notes.md", u"txt", 255, "C:\\d\\notes.md"},
        {u"", u"Code", u"", 255, "Code"},
    };
    for (const Case& c : cases) {
        FullName res;
        EXPECT_TRUE(Append(c.path, S(c.name), c.type, c.max, res, pathLen));
        EXPECT_EQ(Narrow(res), c.full);
    }
}

TEST(HostNames, AppendReportsWhatDidNotFitAndTrapsOnADirectoryEndingInASeparator) {
    std::u16string dir(250, u'd'), name(20, u'n');
    FullName res;
    // 250 characters, a separator and 20 more do not fit. The result is cut but still ends in a
    // zero, and false tells the caller not to use it as a name.
    EXPECT_FALSE(Append(dir.c_str(), S(name), u"", 255, res, pathLen));
    EXPECT_EQ(Length(res), pathLen - 1);
    // Room for 9 characters leaves 8 besides the closing zero, which ends the name after nam.
    EXPECT_FALSE(Append(u"C:\\d", S(u"name"), u"txt", 255, res, 9));
    EXPECT_EQ(Narrow(res), "C:\\d\\nam");
    auto caught = kernel::test::CatchTrap([&] { Append(u"C:\\d\\", S(u"x"), u"", 255, res, pathLen); });
    EXPECT_EQ(kernel::test::TrapNumber(caught), 100);
}

// A dot at the very start begins a name and not a type, so .profile has none. A type longer than
// 15 characters is cut to 15.
TEST(HostNames, GetTypeIsTheLowerCaseTextAfterTheLastDot) {
    struct Case {
        const char16_t* name;
        const char* type;
    } cases[] = {{u"archive.tar.GZ", "gz"}, {u"A.TXT", "txt"}, {u"noext", ""}, {u".profile", ""},
                 {u"x.abcdefghijklmnopq", "abcdefghijklmno"}};
    for (const Case& c : cases) {
        Type t;
        GetType(S(c.name), t);
        EXPECT_EQ(Narrow(t), c.type) << Narrow(c.name);
    }
}

// The separator itself is dropped, even behind a drive, so C:\\b.x and C:b.x both give C: and the
// difference between them is lost.
TEST(HostNames, GetPathCutsAtTheLastSeparatorOrAfterADrive) {
    struct Case {
        const char16_t* fname;
        const char* path;
    } cases[] = {{u"C:\\a\\b.x", "C:\\a"}, {u"C:\\b.x", "C:"}, {u"C:b.x", "C:"}, {u"b.x", ""}, {u"a/b/c", "a/b"}};
    for (const Case& c : cases) {
        FullName p;
        GetPath(c.fname, p);
        EXPECT_EQ(Narrow(p), c.path) << Narrow(c.fname);
    }
}

// The number is taken modulo 100000 with a result that is not negative: 1234567 gives 34567, -1
// gives 99999 and -12 gives 99988. The % of C++ would keep the minus sign and spoil the five
// digits.
TEST(HostNames, TemporaryNamesTakeTheFiveLowestDigitsAlsoOfNegativeNumbers) {
    struct Case {
        int32_t num;
        const char* name;
    } cases[] = {{1234567, "D:\\t\\kmd34567.tmp"}, {7, "D:\\t\\kmd00007.tmp"}, {-1, "D:\\t\\kmd99999.tmp"},
                 {-12, "D:\\t\\kmd99988.tmp"}};
    for (const Case& c : cases) {
        FullName n;
        GetTempFileName(u"D:\\t", n, c.num);
        EXPECT_EQ(Narrow(n), c.name);
    }
}

}  // namespace vt::files
