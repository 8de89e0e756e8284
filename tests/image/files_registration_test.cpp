// Listings and registration where Windows has to be made to misbehave:
// names longer than a Files.Name in a search, a temporary image that
// cannot be made; the preconditions of Register; and the removal of the
// temporary images that no live file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/host_files.h"
#include "files_fixture.h"
#include "import_patch.h"
#include "trap_catcher.h"

namespace vt::files::test {

using tests::ImportPatch;

namespace {

// A search that reports the names of entries, one after another.
struct FakeSearch {
    static inline std::vector<std::string>* names;
    static inline size_t next;
    static inline const HANDLE handle = reinterpret_cast<HANDLE>(0x5EA2C4);

    static BOOL Fill(WIN32_FIND_DATAA* fd) {
        if (next == names->size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        *fd = WIN32_FIND_DATAA{};
        fd->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        const std::string& n = (*names)[next++];
        std::memcpy(fd->cFileName, n.data(), n.size() < MAX_PATH ? n.size() : MAX_PATH);
        return TRUE;
    }
    static HANDLE WINAPI First(LPCSTR, WIN32_FIND_DATAA* fd) {
        next = 0;
        return Fill(fd) ? handle : INVALID_HANDLE_VALUE;
    }
    static BOOL WINAPI Next(HANDLE, WIN32_FIND_DATAA* fd) { return Fill(fd); }
    static BOOL WINAPI Close(HANDLE h) { return h == handle; }

    explicit FakeSearch(std::vector<std::string>& n)
        : first_("kernel32.dll", "FindFirstFileA", reinterpret_cast<void*>(&First)),
          next_("kernel32.dll", "FindNextFileA", reinterpret_cast<void*>(&Next)),
          close_("kernel32.dll", "FindClose", reinterpret_cast<void*>(&Close)) {
        names = &n;
    }
    ImportPatch first_, next_, close_;
};

// Creating a new file under a name that ends as given fails as denied.
struct DeniedCreate {
    static inline const char* suffix;
    static inline ImportPatch* patch;
    static HANDLE WINAPI Create(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
        size_t len = std::strlen(n), sl = std::strlen(suffix);
        if (d == CREATE_NEW && len >= sl && std::strcmp(n + len - sl, suffix) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return reinterpret_cast<decltype(&CreateFileA)>(patch->original())(n, a, s, sa, d, f, t);
    }
    explicit DeniedCreate(const char* s) : patch_("kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&Create)) {
        suffix = s;
        patch = &patch_;
    }
    ImportPatch patch_;
};

int32_t Register(HFile f, const std::u16string& name, const std::u16string& type = u"") {
    Name n{};
    Type t{};
    name.copy(n, nameLen - 1);
    type.copy(t, typeLen - 1);
    int32_t res = -1;
    fd::File_Register(f, n, t, false, &res);
    return res;
}

std::vector<std::string> Listed(Loc loc) {
    std::vector<std::string> names;
    for (auto* i = fd::Directory_FileList(Files_dir, Base(loc)); i; i = i->next.get()) names.push_back(Narrow(i->name));
    return names;
}

}  // namespace

TEST(HostListings, ANameThatDoesNotFitAFilesNameIsNotListed) {
    ScratchDir dir;
    Loc loc = dir.locator();
    std::string longest(255, 'x'), tooLong(256, 'y'), longer(259, 'z');
    std::vector<std::string> names{tooLong, "b", longest, longer};
    std::vector<std::string> listed;
    {
        FakeSearch search(names);
        listed = Listed(loc);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"b", longest}));
    EXPECT_EQ(loc->base.res, 0);
}

// Every registration goes through a temporary image, a small new file
// under a free name too; a directory that refuses it is a refusal to ask
// about (here without ask: cancelled), and the file stays registrable.
TEST(HostRegistration, ATemporaryImageThatCannotBeMadeLeavesTheFileWithoutANameAndRegistrable) {
    ScratchDir dir;
    HFile f = NewFile(dir.locator());
    WriteBytes(NewWriter(f), Bytes(0, 100), 0, 100);
    {
        DeniedCreate denied(".tmp");
        EXPECT_EQ(Register(f, u"final", u"txt"), decl::Files::resCancelled);
    }
    EXPECT_EQ(f->state, stNew);
    EXPECT_EQ(f->name[0], 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
    EXPECT_EQ(Register(f, u"final", u"txt"), 0);
    EXPECT_EQ(f->state, stClosed);
    EXPECT_EQ(dir.read("final.txt"), Bytes(0, 100));
}

TEST(HostRegistration, OnlyANewFileUnderANonEmptyNameIsRegistered) {
    ScratchDir dir;
    dir.write("old", Bytes(0, 10));
    HFile old = Old(dir.locator(), u"old", true);
    HFile fresh = NewFile(dir.locator());
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(TrapNumber(CatchTrap([&] { Register(old, u"x"); })), trap::badArgument);
    EXPECT_EQ(TrapNumber(CatchTrap([&] { Register(fresh, u""); })), trap::emptyName);
    EXPECT_EQ(fresh->state, stNew);
    Close(old);
}

// Two images of live files without a handle of their own (a new file's,
// and the old image an orphan reads) are held by their guards; an image
// that nothing holds goes, and names only like a temporary one stay.
TEST(HostTempImages, OnlyTheImagesThatNoLiveFileHoldsAreRemoved) {
    ScratchDir dir;
    Loc loc = dir.locator();
    for (const char* n : {"kmd12345.tmp", "kmd1234.tmp", "kmdabcde.tmp", "other.txt", "doc.txt"}) dir.write(n, Bytes(0, 10));
    HFile live = NewFile(loc);
    WriteBytes(NewWriter(live), Bytes(1, 10000), 0, 10000);
    Flush(live);
    CloseFileHandle(live);
    HFile old = Old(loc, u"doc.txt", true);
    ASSERT_NE(old, nullptr);
    HFile fresh = NewFile(loc);
    WriteBytes(NewWriter(fresh), Bytes(2, 20), 0, 20);
    ASSERT_EQ(Register(fresh, u"doc.txt"), 0);
    ASSERT_EQ(old->state, stOrphan);
    ASSERT_EQ(old->ref, -1);
    std::string liveName = Narrow(live->name), oldName = Narrow(old->name);

    RemoveDeadTemps(dir.wide().c_str());
    std::vector<std::string> want{"doc.txt", "kmd1234.tmp", "kmdabcde.tmp", "other.txt",
                                  liveName.substr(liveName.rfind('\\') + 1), oldName.substr(oldName.rfind('\\') + 1)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.names(), want);
    std::vector<uint8_t> x(10);
    ReadBytes(NewReader(old), x, 0, 10);
    EXPECT_EQ(x, Bytes(0, 10));
    Close(old);
    EXPECT_EQ(Register(live, u"big"), 0);
    EXPECT_EQ(dir.read("big"), Bytes(1, 10000));
}

}  // namespace vt::files::test
