// The file system as compiled code reaches it: Files.dir and the methods of
// its locators, files, readers and writers called through their slots; and
// a scratch directory of its own for each test.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi/files.h"
#include "abi/type.h"
#include "trap_catcher.h"

extern "C" {
extern void* Files_dir;
extern void* Files_stdDir;
extern char16_t Files_objType[16], Files_symType[16], Files_docType[16];
extern char16_t HostFiles_appName[260];
void __stdcall Files_SetDir(void* d);
int32_t __stdcall HostFiles_NofFiles();
void __stdcall HostFiles_GetModDate(void* f, int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                                    int32_t* second);
vt::abi::files::HostLocator* __stdcall HostFiles_NewLocator(const char16_t* fname, int32_t len);
void __stdcall HostFiles_SetRootDir(const char16_t* path, int32_t len);
}

namespace vt::files::test {

using namespace abi::files;
using Loc = HostLocator*;
using HFile = HostFile*;
using Rd = HostReader*;
using Wr = HostWriter*;
using kernel::test::CatchTrap;
using kernel::test::TrapNumber;

template <class R, class... A>
R Call(void* obj, int slot, A... a) {
    const void* tag = reinterpret_cast<void* const*>(obj)[-1];
    return reinterpret_cast<R(__stdcall*)(void*, A...)>(abi::methodSlot(tag, slot))(obj, a...);
}

inline int32_t Len(const std::u16string& s) { return static_cast<int32_t>(s.size() + 1); }

inline Loc This(const std::u16string& path) { return Call<Loc>(Files_dir, slot::dirThis, path.c_str(), Len(path)); }
inline Loc This(Loc loc, const std::u16string& path) { return Call<Loc>(loc, slot::locatorThis, path.c_str(), Len(path)); }
inline HFile Old(Loc loc, const std::u16string& name, bool shrd) {
    Name n{};
    for (size_t i = 0; i < name.size() && i < nameLen - 1; ++i) n[i] = name[i];
    return Call<HFile>(Files_dir, slot::dirOld, loc, static_cast<char16_t*>(n), static_cast<int32_t>(shrd));
}
inline HFile NewFile(Loc loc, bool ask = false) { return Call<HFile>(Files_dir, slot::dirNew, loc, static_cast<int32_t>(ask)); }
inline HFile Temp() { return Call<HFile>(Files_dir, slot::dirTemp); }

inline void Close(HFile f) { Call<void>(f, slot::fileClose); }
inline void Flush(HFile f) { Call<void>(f, slot::fileFlush); }
inline int32_t Length(HFile f) { return Call<int32_t>(f, slot::fileLength); }
inline Rd NewReader(HFile f, void* old = nullptr) { return Call<Rd>(f, slot::fileNewReader, old); }
inline Wr NewWriter(HFile f, void* old = nullptr) { return Call<Wr>(f, slot::fileNewWriter, old); }

inline int32_t Pos(Rd r) { return Call<int32_t>(r, slot::readerPos); }
inline void SetPos(Rd r, int32_t pos) { Call<void>(r, slot::readerSetPos, pos); }
inline uint8_t ReadByte(Rd r) {
    uint8_t x = 0xEE;
    Call<void>(r, slot::readerReadByte, &x);
    return x;
}
inline void ReadBytes(Rd r, std::vector<uint8_t>& x, int32_t beg, int32_t len) {
    Call<void>(r, slot::readerReadBytes, x.data(), static_cast<int32_t>(x.size()), beg, len);
}
inline int32_t Pos(Wr w) { return Call<int32_t>(w, slot::writerPos); }
inline void SetPos(Wr w, int32_t pos) { Call<void>(w, slot::writerSetPos, pos); }
inline void WriteByte(Wr w, uint8_t x) { Call<void>(w, slot::writerWriteByte, static_cast<int32_t>(x)); }
inline void WriteBytes(Wr w, const std::vector<uint8_t>& x, int32_t beg, int32_t len) {
    Call<void>(w, slot::writerWriteBytes, x.data(), static_cast<int32_t>(x.size()), beg, len);
}

// The byte at position i of the test patterns.
inline uint8_t Pattern(int32_t i) { return static_cast<uint8_t>(i * 7 + i / 2048); }
inline std::vector<uint8_t> Bytes(int32_t from, int32_t n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = Pattern(from + i);
    return v;
}

std::u16string Wide(const std::string& s);
std::string Narrow(const char16_t* s);

// A directory below the system's temporary directory, removed with all it
// holds when the test ends.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::u16string wide() const { return Wide(path_); }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    Loc locator() const { return This(wide()); }
    // The names in the directory, sorted.
    std::vector<std::string> names(const std::string& sub = "") const;
    // The length of a file as the directory lists it, or -1; it needs no handle.
    int64_t size(const std::string& name) const;
    void write(const std::string& name, const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> read(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace vt::files::test
