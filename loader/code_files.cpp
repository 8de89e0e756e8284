#include "loader/code_files.h"

#include "Files_decl.h"
#include "kernel/objects/record_tag.h"
#include "kernel/services/utilities.h"

extern "C" {
extern void* Files_dir;
extern void* StdLoader_inp;
}

namespace vt::loader {

namespace {

namespace slot = abi::files::slot;
using Locator = abi::files::Locator*;

template <class R, class... A>
R Call(void* obj, int k, A... a) {
    return reinterpret_cast<R(__stdcall*)(void*, A...)>(kernel::RecordMethod(obj, k))(obj, a...);
}

int32_t Length(const char16_t* s) {
    int32_t n = 0;
    while (s[n]) ++n;
    return n + 1;
}

// path below loc, or null; a locator whose res is not 0 names no directory.
Locator Below(Locator loc, const char16_t* path) {
    if (!loc || loc->res != 0) return nullptr;
    Locator l = Call<Locator>(loc, slot::locatorThis, path, Length(path));
    return l && l->res == 0 ? l : nullptr;
}

CodeFile Open(const char16_t* sub, char16_t* file) {
    Locator loc = Call<Locator>(Files_dir, slot::dirThis, sub, Length(sub));
    loc = Below(loc, u"Code");
    if (!loc) return nullptr;
    return Call<CodeFile>(Files_dir, slot::dirOld, loc, file, static_cast<int32_t>(decl::Files::shared));
}

void* Reader() { return StdLoader_inp; }

// The file's length, and eof that stays set until the next SetPos.
int32_t length;
bool past;

void Note() {
    if (static_cast<abi::files::Reader*>(Reader())->eof) past = true;
}

}  // namespace

CodeFile ThisObjFile(const char16_t* name) {
    abi::files::Name head, tail;
    kernel::Kernel_SplitName(name, abi::files::nameLen, head, abi::files::nameLen, tail, abi::files::nameLen);
    kernel::Kernel_MakeFileName(tail, abi::files::nameLen, u"kmc", 4);
    CodeFile f = Open(head, tail);
    if (!f && head[0] == 0) f = Open(u"System", tail);
    return f;
}

void CloseFile(CodeFile f) {
    if (f) Call<void>(f, slot::fileClose);
}

namespace inp {

bool Open(CodeFile f) {
    StdLoader_inp = Call<void*>(f, slot::fileNewReader, StdLoader_inp);
    if (!StdLoader_inp) return false;
    length = Call<int32_t>(f, slot::fileLength);
    SetPos(0);
    return true;
}

void SetPos(int32_t pos) {
    past = pos < 0 || pos > length;
    Call<void>(Reader(), slot::readerSetPos, past ? length : pos);
}

uint8_t ReadByte() {
    uint8_t x = 0;
    Call<void>(Reader(), slot::readerReadByte, &x);
    Note();
    return past ? 0 : x;
}

void ReadBytes(uint8_t* to, int32_t n) {
    if (n <= 0) return;
    int32_t from = Call<int32_t>(Reader(), slot::readerPos);
    if (!past) Call<void>(Reader(), slot::readerReadBytes, to, n, 0, n);
    Note();
    if (!past) return;
    int32_t got = Call<int32_t>(Reader(), slot::readerPos) - from;
    for (int32_t i = got < 0 ? 0 : got; i < n; ++i) to[i] = 0;
}

bool Eof() { return past; }

void Drop() { StdLoader_inp = nullptr; }

}  // namespace inp

}  // namespace vt::loader
