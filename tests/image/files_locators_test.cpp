// Module Files (types, SetDir, InitType) and the host locators, through
// Files.dir and the locators' slots.
#include <gtest/gtest.h>

#include "files/host_files.h"
#include "files_fixture.h"
#include "trap_catcher.h"

namespace vt::files {

namespace {

using test::Loc;
using test::Narrow;

}  // namespace

TEST(FilesModule, TypesAreSetByItsBody) {
    EXPECT_EQ(Narrow(Files_objType), "kmc");
    EXPECT_EQ(Narrow(Files_symType), "kms");
    EXPECT_EQ(Narrow(Files_docType), "kmd");
}

TEST(FilesModule, SetDirRefusesNilAndKeepsTheFirstDirectoryAsStdDir) {
    void* host = Files_dir;
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Files_stdDir, host);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([] { Files_SetDir(nullptr); })), 20);
    EXPECT_EQ(Files_dir, host);
    // Just the address serves as a second directory, and no method may be called through it. The
    // host directory is put back at the end because the other tests call through Files_dir.
    int other;
    Files_SetDir(reinterpret_cast<decl::Files::Directory>(&other));
    EXPECT_EQ(static_cast<void*>(Files_dir), &other);
    EXPECT_EQ(Files_stdDir, host);
    Files_SetDir(static_cast<decl::Files::Directory>(host));
}

TEST(FilesModule, InitTypeSetsTheTypeOnceAndRefusesASixteenthCharacter) {
    auto initType = [](HostFile* f, const char16_t* t) {
        test::fd::File_InitType(f, t);
    };
    // Allocated by the kernel with the descriptor of a host file, so that the method is called on
    // a real record of that type.
    auto* f = reinterpret_cast<HostFile*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(&HostFiles_File_rec_desc))));
    ASSERT_NE(f, nullptr);
    // Fifteen characters and the closing zero fill the array exactly, the longest type that fits.
    char16_t fifteen[16] = u"abcdefghijklmno";
    initType(f, fifteen);
    EXPECT_EQ(Narrow(f->base.type), "abcdefghijklmno");
    EXPECT_TRUE(f->base.init);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { initType(f, u"kmc"); })), 20);
    EXPECT_EQ(Narrow(f->base.type), "abcdefghijklmno");
    // With init still true the next call would trap with 20 again and not get as far as the
    // length.
    f->base.init = false;
    // Sixteen characters leave no room for a closing zero, so the copy traps with 136 and init
    // stays false.
    char16_t sixteen[16];
    for (auto& c : sixteen) c = u'x';
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { initType(f, sixteen); })), 136);
    EXPECT_FALSE(f->base.init);
}

TEST(HostLocators, NewLocatorDropsOneTrailingSeparatorAndRefusesAnEmptyPath) {
    // Lengths passed here count the closing zero: ten characters make 11.
    Loc l = HostFiles_NewLocator(u"C:\\Apps\\X\\", 11);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Narrow(l->path), "C:\\Apps\\X");
    EXPECT_EQ(l->rootLen, 0);
    EXPECT_FALSE(l->caseSens);
    EXPECT_GT(l->maxLen, 12);  // the volume of C: has long names
    EXPECT_EQ(HostFiles_NewLocator(u"Code", 5)->maxLen, 12);  // no volume root: 8.3 names
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([] { HostFiles_NewLocator(u"", 1); })), 20);
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([] { HostFiles_NewLocator(nullptr, 0); })), 20);
    std::u16string tooLong = u"C:\\" + std::u16string(300, u'n');
    // An absolute path that is too long traps with 136, unlike a relative one, which gives a
    // locator with result 1.
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([&] { test::This(tooLong); })), 136);
}

// A path with a drive or with two leading separators replaces the receiver's path, and other paths
// are appended to it. A single leading separator is neither: the result is the startup path with
// result 1.
TEST(HostLocators, ThisTakesRelativePathsFromTheReceiver) {
    Loc base = HostFiles_NewLocator(u"C:\\Work", 8);
    // An empty path gives a new locator for the same place, so changing the copy leaves the
    // receiver alone.
    Loc same = test::This(base, u"");
    EXPECT_NE(same, base);
    EXPECT_EQ(Narrow(same->path), "C:\\Work");
    EXPECT_EQ(same->base.res, 0);
    Loc rel = test::This(base, u"Sub/Code\\");
    // The separator at the end is dropped, while the slash inside stays as it was written.
    EXPECT_EQ(Narrow(rel->path), "C:\\Work\\Sub/Code");
    EXPECT_EQ(rel->maxLen, base->maxLen);
    EXPECT_EQ(rel->base.res, 0);
    Loc drive = test::This(base, u"D:\\Other");
    EXPECT_EQ(Narrow(drive->path), "D:\\Other");
    Loc net = test::This(base, u"\\\\srv\\share\\x");
    EXPECT_EQ(Narrow(net->path), "\\\\srv\\share\\x");
    EXPECT_EQ(net->maxLen, 12);  // no such server: its volume cannot be asked
    Loc rooted = test::This(base, u"\\Rooted");
    EXPECT_EQ(Diff(rooted->path, HostFiles_dir->startup->path, false), 0);
    EXPECT_EQ(rooted->base.res, 1);
    // A relative path that does not fit a full name is an invalid name, not a shorter path.
    Loc longer = test::This(base, std::u16string(300, u'a'));
    EXPECT_EQ(longer->base.res, 1);
}

TEST(HostLocators, DirectoryThisIsRelativeToTheStartupLocatorAndKeepsItsRootLength) {
    Loc startup = HostFiles_dir->startup.get();
    Loc code = test::This(u"Code");
    EXPECT_EQ(Narrow(code->path), Narrow(startup->path) + "\\Code");
    EXPECT_EQ(code->rootLen, startup->rootLen);
    // A copy is used because the test sets rootLen, and the startup locator itself must keep its
    // own value.
    Loc fake = test::This(startup, u"");
    fake->rootLen = 5;
    Loc below = test::This(fake, u"a\\b");
    EXPECT_EQ(below->rootLen, 5);
}

// The first rootLen characters of the path are replaced by the startup directory. D:\\My Work has
// 10 characters, so D:\\My Work\\Code leaves \\Code, and the root itself leaves nothing to append.
TEST(HostLocators, ShadowDirectoryIsTheExecutablesDirectoryWithThePathBelowTheRoot) {
    struct Case {
        const char16_t* path;
        std::string below;
    } cases[] = {
        {u"D:\\My Work\\Code", "\\Code"},
        {u"D:\\My Work\\Mod\\Sub\\Code", "\\Mod\\Sub\\Code"},
        {u"D:\\My Work", ""},
    };
    for (const Case& c : cases) {
        HostLocator loc{};
        Copy(c.path, loc.path, pathLen);
        loc.rootLen = 10;
        FullName shadow;
        GetShadowDir(&loc, shadow);
        EXPECT_EQ(Narrow(shadow), Narrow(startupDir) + c.below) << Narrow(c.path);
    }
}

TEST(HostLocators, SetRootDirChangesTheRootOnlyForLocatorsMadeAfterwards) {
    Loc before = test::This(u"Code");
    test::ScratchDir dir;
    std::u16string root = dir.wide();
    // Kept to be put back at the end, since Files.dir resolves relative paths from the startup
    // locator in the other tests too.
    Locator saved = HostFiles_dir->startup.get();
    HostFiles_SetRootDir(root.c_str(), test::Len(root));
    EXPECT_EQ(Narrow(test::This(u"Code")->path), dir.path() + "\\Code");
    EXPECT_EQ(HostFiles_dir->startup->rootLen, 0);
    // A locator holds its full path from the time it was made, so a new root does not move it.
    EXPECT_EQ(Narrow(before->path), Narrow(saved->path) + "\\Code");
    HostFiles_dir->startup.set(saved);
}

TEST(HostDirectories, CreateDirMakesEveryMissingLevel) {
    test::ScratchDir dir;
    std::u16string path = dir.wide() + u"\\a\\b\\c";
    EXPECT_EQ(CreateDir(path.c_str()), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a"});
    EXPECT_EQ(dir.names("a\\b"), std::vector<std::string>{"c"});
    // CreateDir returns the Windows error as it is, 183 for a directory that exists; Error would
    // turn that into result 3.
    EXPECT_EQ(CreateDir(path.c_str()), 183);
    // An empty path is a mistake of the caller and traps instead of returning an error.
    EXPECT_EQ(test::TrapNumber(test::CatchTrap([] { CreateDir(u""); })), 100);
}

}  // namespace vt::files
