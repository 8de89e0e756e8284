// Host files when Windows fails them: no handle left, a full disk, a
// directory or a file removed by someone else. Each ends in its result code
// or trap, and nothing already written is lost.
#include <gtest/gtest.h>

#include <set>

#include "files/host_files.h"
#include "files_fixture.h"
#include "import_patch.h"
#include "trap_catcher.h"

namespace vt::files::test {

using tests::ImportPatch;

namespace {

// At most limit handles opened through the patched CreateFileA at a time;
// beyond that Windows reports that too many files are open.
struct HandleLimit {
    // These are static because Create and Close must have the plain signatures of the Windows
    // functions and receive no object. One HandleLimit at a time can therefore be in force.
    static inline int limit;
    static inline std::set<HANDLE>* open;
    static inline ImportPatch* create;
    static inline ImportPatch* close;

    static HANDLE WINAPI Create(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
        if (static_cast<int>(open->size()) >= limit) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return INVALID_HANDLE_VALUE;
        }
        auto real = reinterpret_cast<decltype(&CreateFileA)>(create->original());
        HANDLE h = real(n, a, s, sa, d, f, t);
        if (h != INVALID_HANDLE_VALUE) open->insert(h);
        return h;
    }
    static BOOL WINAPI Close(HANDLE h) {
        // Erasing a handle that is not in the set does nothing, so a handle opened before the
        // patch can be closed through here as well.
        open->erase(h);
        return reinterpret_cast<decltype(&CloseHandle)>(close->original())(h);
    }

    explicit HandleLimit(int n) : create_("kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&Create)),
                                  close_("kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&Close)) {
        limit = n;
        open = &handles_;
        create = &create_;
        close = &close_;
    }

    // Declared before the patches and so destroyed after them, because Create and Close reach this
    // set through open.
    std::set<HANDLE> handles_;
    ImportPatch create_, close_;
};

// WriteFile fails as on a full disk, or writes one byte less than asked.
struct FullDisk {
    static inline ImportPatch* write;
    static inline bool shortWrite;
    static BOOL WINAPI Write(HANDLE h, LPCVOID b, DWORD n, LPDWORD done, LPOVERLAPPED o) {
        if (!shortWrite) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        // The real write stores n - 1 bytes and reports success, so the shortfall shows in done
        // alone. n must be at least 1: it is unsigned, and 0 - 1 would wrap.
        return reinterpret_cast<decltype(&WriteFile)>(write->original())(h, b, n - 1, done, o);
    }
    explicit FullDisk(bool shortOne) : patch_("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&Write)) {
        write = &patch_;
        shortWrite = shortOne;
    }
    ImportPatch patch_;
};

// Kernel.Time counts milliseconds: files opened a little apart have an order of use.
void Later() { Sleep(20); }

}  // namespace

// With three handles for four files, opening d takes the handle of a, the file used longest ago,
// and leaves its ref at -1. Reading a then takes the handle of b, and asking for the date of b
// costs yet another file its handle.
TEST(HostFilesFailures, WithoutHandlesTheLeastRecentlyUsedFileGivesUpItsHandleAndGetsOneAgainWhenNeeded) {
    ScratchDir dir;
    for (const char* n : {"a", "b", "c", "d"}) dir.write(n, Bytes(0, 3 * bufLen));
    Loc loc = dir.locator();
    HandleLimit limit(3);
    HFile a = Old(loc, u"a", true);
    Later();
    HFile b = Old(loc, u"b", true);
    Later();
    HFile c = Old(loc, u"c", true);
    Later();
    ASSERT_TRUE(a && b && c);
    HFile d = Old(loc, u"d", true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(loc->base.res, 0);
    EXPECT_EQ(a->ref, -1);
    EXPECT_NE(b->ref, -1);
    // Counted one by one: the shortage collects, and may finalize a file an
    // earlier test dropped.
    for (HFile f : {a, b, c, d}) EXPECT_NE(f->state, stClosed);
    EXPECT_GE(HostFiles_NofFiles(), 4);
    Later();
    Rd r = NewReader(a);
    SetPos(r, 2 * bufLen + 5);
    // Position 4101 holds 4101 * 7 + 2, which is 37 in eight bits. The same offset in block 0
    // holds 35, so a block fetched from the wrong place would show.
    EXPECT_EQ(ReadByte(r), Pattern(2 * bufLen + 5));
    EXPECT_NE(a->ref, -1);
    EXPECT_EQ(b->ref, -1);
    int32_t v[6];
    HostFiles_GetModDate(Base(b), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_NE(b->ref, -1);
    EXPECT_GE(v[0], 2000);
    for (HFile f : {a, b, c, d}) Close(f);
    EXPECT_TRUE(limit.handles_.empty());
}

// With a limit of 0 there is no open file whose handle could be taken instead, so the Windows
// error reaches the caller as result 81.
TEST(HostFilesFailures, WhenNoHandleCanBeHadAtAllOldReportsTooManyOpenFiles) {
    ScratchDir dir;
    dir.write("a", Bytes(0, 10));
    Loc loc = dir.locator();
    HandleLimit limit(0);
    EXPECT_EQ(Old(loc, u"a", true), nullptr);
    EXPECT_EQ(loc->base.res, 81);
}

// The writer starts at the end, so the buffer holds the 100 old bytes and the 100 new ones. Flush
// and Close both trap with 101 while writing fails, and the buffer has to stay dirty for a later
// attempt to find the data.
TEST(HostFilesFailures, AFullDiskTrapsTheWriteAndKeepsTheDataToWriteLater) {
    for (bool shortWrite : {false, true}) {
        ScratchDir dir;
        dir.write("a", Bytes(0, 100));
        HFile f = Old(dir.locator(), u"a", false);
        Wr w = NewWriter(f);
        WriteBytes(w, Bytes(100, 100), 0, 100);
        {
            FullDisk full(shortWrite);
            EXPECT_EQ(TrapNumber(CatchTrap([&] { Flush(f); })), 101);
            EXPECT_EQ(TrapNumber(CatchTrap([&] { Close(f); })), 101);
        }
        EXPECT_TRUE(f->bufs[0]->dirty);
        EXPECT_EQ(f->state, stExclusive);
        // A short write puts 199 of the buffer's 200 bytes on the disk; a refused one leaves the
        // old 100.
        EXPECT_EQ(dir.size("a"), shortWrite ? 199 : 100);
        // The Close that trapped left the file open, so this one still writes the whole buffer,
        // now through the real WriteFile.
        Close(f);
        EXPECT_EQ(dir.read("a"), Bytes(0, 200));
    }
}

// Four blocks fill the buffers without needing an image. With the directory gone, Flush cannot
// make one, and no buffer may be given up because it holds the sole copy of its block.
TEST(HostFilesFailures, ADirtyBufferWithoutADiskImageToTakeItTrapsAndStays) {
    ScratchDir dir;
    std::string sub = dir / "gone";
    CreateDirectoryA(sub.c_str(), nullptr);
    HFile f = NewFile(This(Wide(sub)));
    ASSERT_NE(f, nullptr);
    Wr w = NewWriter(f);
    WriteBytes(w, Bytes(0, 4 * bufLen), 0, 4 * bufLen);
    ASSERT_TRUE(RemoveDirectoryA(sub.c_str()));
    EXPECT_EQ(TrapNumber(CatchTrap([&] { Flush(f); })), 101);
    // No name and no handle are left from the failed attempt, so the Flush after the directory is
    // back can make the image afresh.
    EXPECT_EQ(f->name[0], 0);
    EXPECT_EQ(f->ref, -1);
    for (int i = 0; i < nofBufs; ++i) EXPECT_TRUE(f->bufs[i]->dirty) << i;
    CreateDirectoryA(sub.c_str(), nullptr);
    Flush(f);
    std::vector<std::string> names = dir.names("gone");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(dir.size("gone\\" + names[0]), 4 * bufLen);
    Close(f);
    EXPECT_TRUE(dir.names("gone").empty());
}

// A limit of 1 makes opening b take the handle of a, and without that handle Windows lets the file
// be deleted. Reading goes on within the block in memory; moving to block 2 needs the image again
// and traps.
TEST(HostFilesFailures, AFileRemovedWhileItsHandleWasTakenAwayTrapsWhenABlockIsNeeded) {
    ScratchDir dir;
    dir.write("a", Bytes(0, 3 * bufLen));
    dir.write("b", Bytes(0, 10));
    Loc loc = dir.locator();
    HandleLimit limit(1);
    HFile a = Old(loc, u"a", true);
    Rd r = NewReader(a);
    Later();
    HFile b = Old(loc, u"b", true);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->ref, -1);
    ASSERT_TRUE(DeleteFileA((dir / "a").c_str()));
    EXPECT_EQ(ReadByte(r), Pattern(0));  // the block it holds
    EXPECT_EQ(TrapNumber(CatchTrap([&] { SetPos(r, 2 * bufLen); })), 101);
    int32_t v[6];
    // Asking for the date of the lost image gives a year of 0 instead of a trap.
    HostFiles_GetModDate(Base(a), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(v[0], 0);
    Close(a);
    Close(b);
}

TEST(HostFilesFailures, AnOpenFileCannotBeRemovedBySomeoneElse) {
    ScratchDir dir;
    dir.write("a", Bytes(0, 10));
    HFile f = Old(dir.locator(), u"a", false);
    EXPECT_FALSE(DeleteFileA((dir / "a").c_str()));
    Wr w = NewWriter(f);
    // A new writer stands at the end of the file, so this byte becomes number 10, after the ten
    // already there.
    WriteByte(w, 1);
    Close(f);
    std::vector<uint8_t> want = Bytes(0, 10);
    want.push_back(1);
    EXPECT_EQ(dir.read("a"), want);
}

}  // namespace vt::files::test
