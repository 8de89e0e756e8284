/*
 * Builds a code file's locator step by step from Files_dir and opens it shared, then reads it
 * through the single global reader StdLoader_inp. The inp functions share that reader, length and
 * past, so one file is read at a time, and inp::Open must succeed before any read or SetPos.
 */
#include "loader/code_files.h"

#include "StdLoader_decl.h"

namespace vt::loader {

namespace {

namespace files = decl::Files;

int32_t Length(const char16_t* s) {
    int32_t n = 0;
    while (s[n]) ++n;
    // Counts the terminating 0: u"Code" gives 5.
    return n + 1;
}

// path below loc, or null; a locator whose res is not 0 names no directory.
files::Locator Below(files::Locator loc, const char16_t* path) {
    if (!loc || loc->res != 0) return nullptr;
    files::Locator l = files::Locator_This(loc, path, Length(path));
    return l && l->res == 0 ? l : nullptr;
}

CodeFile Open(const char16_t* sub, char16_t* file) {
    files::Locator loc = files::Directory_This(Files_dir, sub, Length(sub));
    loc = Below(loc, u"Code");
    if (!loc) return nullptr;
    return files::Directory_Old(Files_dir, loc, file, files::shared);
}

files::Reader Reader() { return StdLoader_inp; }

// The file's length, and eof that stays set until the next SetPos.
int32_t length;
bool past;

// Only ever sets past; SetPos alone clears it.
void Note() {
    if (Reader()->eof) past = true;
}

}  // namespace

CodeFile ThisObjFile(const char16_t* name) {
    abi::files::Name head, tail;
    Kernel_SplitName(name, abi::files::nameLen, head, abi::files::nameLen, tail, abi::files::nameLen);
    Kernel_MakeFileName(tail, abi::files::nameLen, u"kmc", 4);
    CodeFile f = Open(head, tail);
    if (!f && head[0] == 0) f = Open(u"System", tail);
    return f;
}

void CloseFile(CodeFile f) {
    if (f) files::File_Close(f);
}

namespace inp {

bool Open(CodeFile f) {
    StdLoader_inp = files::File_NewReader(f, StdLoader_inp);
    if (!StdLoader_inp) return false;
    // Must precede SetPos, which checks against length.
    length = files::File_Length(f);
    SetPos(0);
    return true;
}

void SetPos(int32_t pos) {
    // With length 100, position 100 is accepted, while 101 or -1 sets past at once.
    past = pos < 0 || pos > length;
    files::Reader_SetPos(Reader(), past ? length : pos);
}

uint8_t ReadByte() {
    int8_t x = 0;
    files::Reader_ReadByte(Reader(), &x);
    Note();
    return past ? 0 : static_cast<uint8_t>(x);
}

void ReadBytes(uint8_t* to, int32_t n) {
    if (n <= 0) return;
    int32_t from = files::Reader_Pos(Reader());
    if (!past) files::Reader_ReadBytes(Reader(), reinterpret_cast<int8_t*>(to), n, 0, n);
    Note();
    if (!past) return;
    // If 10 bytes are asked for and the position advances by 4, bytes 4 to 9 are zeroed; if past
    // was already set, got is 0 and all are.
    int32_t got = files::Reader_Pos(Reader()) - from;
    for (int32_t i = got < 0 ? 0 : got; i < n; ++i) to[i] = 0;
}

bool Eof() { return past; }

void Drop() { StdLoader_inp = nullptr; }

}  // namespace inp

}  // namespace vt::loader
