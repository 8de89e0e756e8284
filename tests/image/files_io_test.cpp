// Host files through Files.dir: when data reaches the disk, readers and
// writers at the ends of a file and of its buffers, opening shared and
// exclusively, and the count of open files.
#include <gtest/gtest.h>

#include "files/host_files.h"
#include "files_fixture.h"
#include "trap_catcher.h"

namespace vt::files::test {

namespace {

// Accepts names such as kmd34567.tmp: three letters, five digits and the ending, 12 characters.
// The search from position 3 must meet its first character that is not a digit at 8, the dot.
bool IsTempName(const std::string& n) {
    return n.size() == 12 && n.compare(0, 3, "kmd") == 0 && n.compare(8, 4, ".tmp") == 0 &&
           n.find_first_not_of("0123456789", 3) == 8;
}

// The bytes follow from the writer's position, so blocks written in several calls still match
// Bytes counted from the start of the file.
void WriteBlocks(Wr w, int blocks) { WriteBytes(w, Bytes(Pos(w), blocks * bufLen), 0, blocks * bufLen); }

}  // namespace

// A block is 2048 bytes, so 8192 bytes just fill the four buffers of a file. No buffer has to be
// emptied, and closing a file that was not registered drops its data.
TEST(HostFilesIo, ANewFileOfFourBlocksClosedUnregisteredNeverTouchesTheDisk) {
    ScratchDir dir;
    HFile f = NewFile(dir.locator());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->state, stNew);
    Wr w = NewWriter(f);
    WriteBlocks(w, 4);
    EXPECT_EQ(Length(f), 8192);
    EXPECT_EQ(f->ref, -1);
    EXPECT_TRUE(dir.names().empty());
    Close(f);
    EXPECT_TRUE(dir.names().empty());
}

// One byte past the fourth block needs a fifth buffer. Block 0 has to go to the disk to free one,
// and this first write is what creates the image.
TEST(HostFilesIo, TheFifthBlockMakesTheImageUnderATemporaryNameThatClosingDeletes) {
    ScratchDir dir;
    HFile f = NewFile(dir.locator());
    Wr w = NewWriter(f);
    WriteBlocks(w, 4);
    WriteByte(w, 1);
    std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsTempName(names[0])) << names[0];
    EXPECT_EQ(Diff(f->name, Wide(dir / names[0]).c_str(), false), 0);
    // Block 0 went out when its buffer was taken for block 4.
    EXPECT_EQ(dir.size(names[0]), bufLen);
    // Five blocks do not fit in four buffers, so reading from the start fetches block 0 from the
    // image while the last byte may still be in memory alone.
    Rd r = NewReader(f);
    std::vector<uint8_t> back(4 * bufLen + 1);
    ReadBytes(r, back, 0, 4 * bufLen + 1);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), Bytes(0, 4 * bufLen));
    EXPECT_EQ(back.back(), 1);
    Close(f);
    EXPECT_TRUE(dir.names().empty());
}

TEST(HostFilesIo, ATemporaryFileLivesInTheTemporaryDirectory) {
    HFile f = Temp();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->state, stTemp);
    EXPECT_EQ(f->loc.get(), HostFiles_dir->temp.get());
    Wr w = NewWriter(f);
    WriteBlocks(w, 5);
    // Copied before Close, so that the image can be looked up by name once the file is closed.
    std::u16string name(f->name);
    ASSERT_FALSE(name.empty());
    std::string n8(name.begin(), name.end());
    EXPECT_NE(GetFileAttributesA(n8.c_str()), INVALID_FILE_ATTRIBUTES);
    Rd r = NewReader(f);
    std::vector<uint8_t> back(5 * bufLen);
    ReadBytes(r, back, 0, 5 * bufLen);
    EXPECT_EQ(back, Bytes(0, 5 * bufLen));
    Close(f);
    EXPECT_EQ(GetFileAttributesA(n8.c_str()), INVALID_FILE_ATTRIBUTES);
}

// eof tells that a read asked for more than there was, not that the position is at the end. SetPos
// clears it.
TEST(HostFilesIo, ReadingAtTheEndGivesZeroAndEofAndKeepsThePosition) {
    ScratchDir dir;
    dir.write("data.bin", Bytes(0, 100));
    HFile f = Old(dir.locator(), u"data.bin", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Length(f), 100);
    EXPECT_EQ(Narrow(f->base.type), "bin");
    Rd r = NewReader(f);
    SetPos(r, 100);
    // The helper presets its byte to 0xEE, so a 0 here was really stored by the read.
    EXPECT_EQ(ReadByte(r), 0);
    EXPECT_TRUE(r->base.eof);
    EXPECT_EQ(Pos(r), 100);
    SetPos(r, 60);
    EXPECT_FALSE(r->base.eof);
    std::vector<uint8_t> x(100, 0xAA);
    // From position 60 there are 40 bytes left of the 100 asked for. They are delivered, and the
    // other 60 places of the array stay as they were.
    ReadBytes(r, x, 0, 100);
    EXPECT_TRUE(r->base.eof);
    EXPECT_EQ(Pos(r), 100);
    EXPECT_EQ(std::vector<uint8_t>(x.begin(), x.begin() + 40), Bytes(60, 40));
    EXPECT_EQ(std::vector<uint8_t>(x.begin() + 40, x.end()), std::vector<uint8_t>(60, 0xAA));
    SetPos(r, 0);
    ReadBytes(r, x, 0, 100);
    // A read that ends exactly at the end got what it asked for and leaves eof false.
    EXPECT_FALSE(r->base.eof);
    EXPECT_EQ(x, Bytes(0, 100));
    Close(f);
}

// The file has 3000 bytes and the array 10. Position 3000 is still allowed, being the end, while
// 3001 traps; a range of 6 from index 5 would need 11 places. The last case asks for a writer on a
// file opened shared.
TEST(HostFilesIo, PositionsAndRangesOutsideTheFileOrTheArrayTrap) {
    ScratchDir dir;
    dir.write("data.bin", Bytes(0, 3000));
    HFile f = Old(dir.locator(), u"data.bin", true);
    Rd r = NewReader(f);
    SetPos(r, 3000);
    EXPECT_EQ(Pos(r), 3000);
    std::vector<uint8_t> x(10);
    struct Case {
        int trap;
        void (*run)(Rd r, std::vector<uint8_t>& x);
    } cases[] = {
        {21, [](Rd r, std::vector<uint8_t>&) { SetPos(r, 3001); }},
        {22, [](Rd r, std::vector<uint8_t>&) { SetPos(r, -1); }},
        {21, [](Rd r, std::vector<uint8_t>& x) { ReadBytes(r, x, -1, 1); }},
        {22, [](Rd r, std::vector<uint8_t>& x) { ReadBytes(r, x, 0, -1); }},
        {23, [](Rd r, std::vector<uint8_t>& x) { ReadBytes(r, x, 5, 6); }},
        {21, [](Rd r, std::vector<uint8_t>&) { NewWriter(r->r.base.get()); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrapNumber(CatchTrap([&] { c.run(r, x); })), c.trap);
        // A refused call must leave the reader where it was, which also lets the cases share one
        // reader.
        EXPECT_EQ(Pos(r), 3000);
    }
    Close(f);
    // A reader outlives the closing of its file but can no longer be moved, and the closed file
    // gives out no new reader.
    EXPECT_EQ(TrapNumber(CatchTrap([&] { SetPos(r, 0); })), 25);
    EXPECT_EQ(TrapNumber(CatchTrap([&] { NewReader(f); })), 20);
}

// The reader and the writer share the four buffers of the file. Writing into blocks 1 to 5 takes
// the buffer that held the reader's block 0, so the reader must notice this and fetch the block
// again instead of reading what now lies there.
TEST(HostFilesIo, AReaderReReadsItsBlockAfterAWriterTookEveryBuffer) {
    ScratchDir dir;
    dir.write("data.bin", Bytes(0, 8 * bufLen));
    HFile f = Old(dir.locator(), u"data.bin", false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->state, stExclusive);
    Rd r = NewReader(f);
    SetPos(r, 10);
    EXPECT_EQ(ReadByte(r), Pattern(10));
    Wr w = NewWriter(f);
    EXPECT_EQ(Pos(w), 8 * bufLen);
    for (int b = 1; b <= 5; ++b) {
        SetPos(w, b * bufLen);
        WriteByte(w, 0x55);
    }
    EXPECT_EQ(ReadByte(r), Pattern(11));
    // The position went from 10 to 12 over two reads, untouched by the loss of the buffer in
    // between.
    EXPECT_EQ(Pos(r), 12);
    // Blocks 1 and 2 went to the disk when their buffers were taken.
    SetPos(r, 1 * bufLen);
    EXPECT_EQ(ReadByte(r), 0x55);
    Close(f);
    std::vector<uint8_t> image = dir.read("data.bin");
    for (int b = 1; b <= 5; ++b) EXPECT_EQ(image[size_t(b * bufLen)], 0x55) << b;
    // No write touched block 6, so its first byte is still the pattern's.
    EXPECT_EQ(image[size_t(6 * bufLen)], Pattern(6 * bufLen));
}

TEST(HostFilesIo, ClosingAnExclusiveFileWritesItsBuffers) {
    ScratchDir dir;
    dir.write("data.bin", Bytes(0, 100));
    HFile f = Old(dir.locator(), u"data.bin", false);
    Wr w = NewWriter(f);
    WriteBytes(w, Bytes(100, 50), 0, 50);
    SetPos(w, 0);
    WriteByte(w, 9);
    // The 150 bytes fit in one buffer, so nothing has reached the disk before Close and the listed
    // length is still the old one.
    EXPECT_EQ(dir.size("data.bin"), 100);
    Close(f);
    std::vector<uint8_t> want = Bytes(0, 150);
    want[0] = 9;
    EXPECT_EQ(dir.read("data.bin"), want);
}

// Names are compared without regard to case, so a second shared opening finds the first object.
// Mixing shared and exclusive use gives result 6 in either order, and a missing file gives 2.
TEST(HostFilesIo, OldSharedTwiceIsOneObjectAndAnOpenFileCannotBeHadExclusively) {
    ScratchDir dir;
    dir.write("a.txt", Bytes(0, 10));
    dir.write("b.txt", Bytes(0, 10));
    Loc loc = dir.locator();
    HFile a = Old(loc, u"a.txt", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Old(loc, u"A.TXT", true), a);
    EXPECT_EQ(loc->base.res, 0);
    EXPECT_EQ(Old(loc, u"a.txt", false), nullptr);
    EXPECT_EQ(loc->base.res, 6);
    HFile b = Old(loc, u"b.txt", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Old(loc, u"b.txt", true), nullptr);
    EXPECT_EQ(loc->base.res, 6);
    EXPECT_EQ(Old(loc, u"missing.txt", true), nullptr);
    EXPECT_EQ(loc->base.res, 2);
    Close(a);
    Close(b);
    HFile again = Old(loc, u"a.txt", false);
    EXPECT_NE(again, nullptr);
    // Closing ends the sharing of the object, so opening the same name makes a new one although
    // the old is still referenced here.
    EXPECT_NE(again, a);
    Close(again);
}

// An old reader or writer handed in is used again. On the same file it keeps its position; on
// another file a reader starts at 0 and a writer at the end, here 300.
TEST(HostFilesIo, ReadersAndWritersAreReusedAndKeepTheirPlaceOnTheirOwnFile) {
    ScratchDir dir;
    dir.write("a.bin", Bytes(0, 5000));
    dir.write("b.bin", Bytes(0, 300));
    HFile a = Old(dir.locator(), u"a.bin", false);
    HFile b = Old(dir.locator(), u"b.bin", false);
    Rd r = NewReader(a);
    SetPos(r, 4000);
    EXPECT_EQ(NewReader(a, r), r);
    EXPECT_EQ(Pos(r), 4000);
    EXPECT_EQ(NewReader(b, r), r);
    EXPECT_EQ(Pos(r), 0);
    Wr w = NewWriter(a);
    EXPECT_EQ(NewWriter(b, w), w);
    EXPECT_EQ(Pos(w), 300);
    Rd other = NewReader(a, w);  // not a reader: a new one
    EXPECT_NE(static_cast<void*>(other), static_cast<void*>(w));
    Close(a);
    Close(b);
}

TEST(HostFilesIo, NofFilesCountsFilesUntilTheyAreClosed) {
    ScratchDir dir;
    dir.write("a.bin", Bytes(0, 10));
    // Files left by earlier tests may still be counted, so the test compares with this number and
    // not with 0.
    int32_t before = HostFiles_NofFiles();
    HFile a = Old(dir.locator(), u"a.bin", true);
    HFile n = NewFile(dir.locator());
    HFile t = Temp();
    EXPECT_EQ(HostFiles_NofFiles(), before + 3);
    Close(n);
    EXPECT_EQ(HostFiles_NofFiles(), before + 2);
    Close(a);
    Close(t);
    // Closing a second time must not lower the count again.
    Close(t);
    EXPECT_EQ(HostFiles_NofFiles(), before);
}

TEST(HostFilesIo, GetModDateGivesTheImagesTimeAndZerosWithoutAnImage) {
    ScratchDir dir;
    dir.write("a.bin", Bytes(0, 10));
    HFile a = Old(dir.locator(), u"a.bin", true);
    int32_t v[6];
    HostFiles_GetModDate(Base(a), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    SYSTEMTIME now;
    // The year is compared in UTC, so that a run around New Year does not depend on the local time
    // zone.
    GetSystemTime(&now);
    EXPECT_GE(v[0], 2000);
    EXPECT_LE(v[0], now.wYear);
    EXPECT_GE(v[1], 1);
    HFile n = NewFile(dir.locator());
    HostFiles_GetModDate(Base(n), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int32_t x : v) EXPECT_EQ(x, 0);
    // The pointer goes to the second element so that a readable zero lies in front of the
    // pretended record. The call has to refuse it with trap 20.
    int notAFile[4] = {};
    EXPECT_EQ(TrapNumber(CatchTrap([&] { HostFiles_GetModDate(reinterpret_cast<fd::File>(&notAFile[1]), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]); })), 20);
    Close(a);
    Close(n);
}

TEST(HostFilesIo, NewAndOldInAPathThroughAFileOrADirectoryThatCannotBeMade) {
    ScratchDir dir;
    dir.write("plain.txt", Bytes(0, 4));
    Loc through = This(dir.wide() + u"\\plain.txt");
    EXPECT_EQ(NewFile(through), nullptr);
    // The last part of the path exists but is a plain file, so the directory cannot be made:
    // result 3. Old merely finds no such path and gives 2, as does New one level further down.
    EXPECT_EQ(through->base.res, 3);
    EXPECT_EQ(Old(through, u"x", true), nullptr);
    EXPECT_EQ(through->base.res, 2);
    Loc below = This(dir.wide() + u"\\plain.txt\\sub");
    EXPECT_EQ(NewFile(below), nullptr);
    EXPECT_EQ(below->base.res, 2);
    // Without a question the missing directory is made.
    Loc missing = This(dir.wide() + u"\\x\\y\\z");
    HFile f = NewFile(missing, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(missing->base.res, 0);
    EXPECT_EQ(dir.names("x\\y"), std::vector<std::string>{"z"});
    Close(f);
    EXPECT_EQ(TrapNumber(CatchTrap([] { NewFile(nullptr); })), 20);
    EXPECT_EQ(TrapNumber(CatchTrap([] { Old(nullptr, u"x", true); })), 20);
    EXPECT_EQ(TrapNumber(CatchTrap([&] { Old(missing, u"", true); })), 21);
}

TEST(HostFilesIo, ANameTooLongForAFullNameIsAnInvalidName) {
    ScratchDir dir;
    Loc loc = dir.locator();
    // 255 characters behind the path of the scratch directory exceed a full name. Old and This
    // both report result 1 for it and do not trap.
    std::u16string name(255, u'n');
    EXPECT_EQ(Old(loc, name, true), nullptr);
    EXPECT_EQ(loc->base.res, 1);
    EXPECT_EQ(This(loc, std::u16string(300, u'q'))->base.res, 1);
}

}  // namespace vt::files::test
