// The file system as compiled code reaches it: Files.dir and the methods of
// its locators, files, readers and writers called through their slots; and
// a scratch directory of its own for each test.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files_decl.h"
#include "HostFiles_decl.h"
#include "trap_catcher.h"

namespace vt::files::test {

using namespace abi::files;
using Loc = HostLocator*;
using HFile = HostFile*;
using Rd = HostReader*;
using Wr = HostWriter*;
using kernel::test::CatchTrap;
using kernel::test::TrapNumber;
namespace fd = decl::Files;

// The host records as the Files records they extend, and back.
inline Loc Host(fd::Locator l) { return reinterpret_cast<Loc>(l); }
inline HFile Host(fd::File f) { return reinterpret_cast<HFile>(f); }
inline fd::Locator Base(Loc l) { return reinterpret_cast<fd::Locator>(l); }
inline fd::File Base(HFile f) { return reinterpret_cast<fd::File>(f); }

inline int32_t Len(const std::u16string& s) { return static_cast<int32_t>(s.size() + 1); }

inline Loc This(const std::u16string& path) { return Host(fd::Directory_This(Files_dir, path.c_str(), Len(path))); }
inline Loc This(Loc loc, const std::u16string& path) { return Host(fd::Locator_This(loc, path.c_str(), Len(path))); }
inline HFile Old(Loc loc, const std::u16string& name, bool shrd) {
    Name n{};
    for (size_t i = 0; i < name.size() && i < nameLen - 1; ++i) n[i] = name[i];
    return Host(fd::Directory_Old(Files_dir, Base(loc), n, shrd));
}
inline HFile NewFile(Loc loc, bool ask = false) { return Host(fd::Directory_New(Files_dir, Base(loc), ask)); }
inline HFile Temp() { return Host(fd::Directory_Temp(Files_dir)); }

inline void Close(HFile f) { fd::File_Close(f); }
inline void Flush(HFile f) { fd::File_Flush(f); }
inline int32_t Length(HFile f) { return fd::File_Length(f); }
inline Rd NewReader(HFile f, void* old = nullptr) {
    return reinterpret_cast<Rd>(fd::File_NewReader(f, static_cast<fd::Reader>(old)));
}
inline Wr NewWriter(HFile f, void* old = nullptr) {
    return reinterpret_cast<Wr>(fd::File_NewWriter(f, static_cast<fd::Writer>(old)));
}

inline int32_t Pos(Rd r) { return fd::Reader_Pos(r); }
inline void SetPos(Rd r, int32_t pos) { fd::Reader_SetPos(r, pos); }
inline uint8_t ReadByte(Rd r) {
    auto x = static_cast<int8_t>(0xEE);
    fd::Reader_ReadByte(r, &x);
    return static_cast<uint8_t>(x);
}
inline void ReadBytes(Rd r, std::vector<uint8_t>& x, int32_t beg, int32_t len) {
    fd::Reader_ReadBytes(r, reinterpret_cast<int8_t*>(x.data()), static_cast<int32_t>(x.size()), beg, len);
}
inline int32_t Pos(Wr w) { return fd::Writer_Pos(w); }
inline void SetPos(Wr w, int32_t pos) { fd::Writer_SetPos(w, pos); }
inline void WriteByte(Wr w, uint8_t x) { fd::Writer_WriteByte(w, static_cast<int8_t>(x)); }
inline void WriteBytes(Wr w, const std::vector<uint8_t>& x, int32_t beg, int32_t len) {
    fd::Writer_WriteBytes(w, reinterpret_cast<const int8_t*>(x.data()), static_cast<int32_t>(x.size()), beg, len);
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
