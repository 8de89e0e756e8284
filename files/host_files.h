// Module HostFiles: the file system on the Win32 file API. What its sources
// share: the globals, the names and locators, and the files' handles.
// Names inside the module are 16-bit strings; Win32 gets the low byte of
// each character.
#pragma once
#include <windows.h>
#undef InterlockedCompareExchange
// The module's own procedures of these names; Win32 is called by the A names.
#undef CreateFile
#undef GetTempFileName

#include <cstdint>

#include "Files_decl.h"
#include "HostFiles_decl.h"
#include "abi/files.h"
#include "kernel/open_array.h"
#include "kernel/traps/trap.h"
#include "National_decl.h"

namespace vt::files {

using namespace abi::files;
using Locator = HostLocator*;
using File = HostFile*;
using Dir = HostDirectory*;
using Str = kernel::OpenArray<const char16_t>;
using ShortName = char[pathLen];

namespace trap = abi::trap;

// Win32 error numbers the module looks at.
namespace win {
constexpr int32_t fileNotFound = 2, pathNotFound = 3, tooManyOpenFiles = 4, accessDenied = 5, notEnoughMemory = 8,
                  writeProtect = 19, sharingViolation = 32, handleDiskFull = 39, diskFull = 112, networkAccessDenied = 65,
                  fileExists = 80, invalidParameter = 87, invalidName = 123, alreadyExists = 183,
                  noSystemResources = 1450;
}  // namespace win
constexpr int32_t cancelled = -8;  // the user cancelled a question

using ParamStringMapper = decl::HostFiles::ParamStringMapper;
namespace fd = decl::Files;

// The records of Files that this module makes, as the host records they
// are, and back: a host record begins with the record it extends.
inline Locator Host(fd::Locator l) { return reinterpret_cast<Locator>(l); }
inline File Host(fd::File f) { return reinterpret_cast<File>(f); }
inline fd::Locator Base(Locator l) { return reinterpret_cast<fd::Locator>(l); }
inline fd::File Base(File f) { return reinterpret_cast<fd::File>(f); }

extern FullName startupDir;  // the executable's directory
extern int32_t startupLen;
extern int32_t closeRes;  // the error of the last handle that could not be closed for reuse

template <class T>
T* New(const abi::RecordType& t) {
    return reinterpret_cast<T*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(&t))));
}
inline const abi::RecordType* TagOf(const void* obj) { return reinterpret_cast<const abi::RecordType* const*>(obj)[-1]; }
inline bool IsSeparator(char16_t ch) { return ch == '/' || ch == '\\'; }
inline int32_t Length(const char16_t* s) {
    int32_t n = 0;
    while (s[n]) ++n;
    return n;
}
// Copies a string into an array of len characters: "string too long" when it does not fit.
void Copy(const char16_t* src, char16_t* dst, int32_t len);

// The 8-bit form of a 16-bit string and back; "string too long" when the
// destination of dlen characters cannot hold it.
void ToShort(const char16_t* s, char* d, int32_t dlen);
void ToLong(const char* s, char16_t* d, int32_t dlen);

// names.cpp
int32_t Error(int32_t n);
int32_t Diff(const char16_t* a, const char16_t* b, bool caseSens);
// Forms path\name[.type] in res (len characters), name's components cut to
// max characters (8.3 names when max is 12). Characters that do not fit
// into res are dropped, and then the result is false.
bool Append(const char16_t* path, Str name, const char16_t* type, int32_t max, char16_t* res, int32_t len);
void GetType(Str name, Type& type);
void GetPath(const char16_t* fname, FullName& path);

// directories.cpp: results are Win32 error numbers, or cancelled.
// The user's answer (IDOK, IDRETRY, IDCANCEL...) to the question of key
// about p0, with the title of titleKey, or text p0 and title fallback
// without a text provider.
int Ask(const char16_t* key, const char16_t* p0, const char16_t* p1, const char16_t* titleKey, const char16_t* fallback,
        UINT style);
int32_t CreateDir(const char16_t* path);
int32_t CheckPath(const char16_t* path, bool ask);
void GetShadowDir(Locator loc, FullName& dir);

// handles.cpp
File ThisFile(const char16_t* name);
// A handle of the file name opened in the mode of state; res the Win32 error or 0.
HANDLE OpenFile(int32_t state, const char16_t* name, int32_t& res);
// Makes or reopens the disk image of f: f.ref is its handle, or -1 and res the error.
void CreateFile(File f, int32_t& res);
int32_t CloseFileHandle(File f);

// temp_images.cpp
// The temporary name num in directory path (through its short form where
// the long one leaves no room); false when none fits.
bool GetTempFileName(const char16_t* path, FullName& name, int32_t num);
// A handle of a temporary image, which shares everything with its guard.
HANDLE OpenTempImage(const char16_t* name, DWORD creation);
// f's temporary image f.name is held by its guard, or no longer.
void Guard(File f);
void Unguard(File f);
// Deletes the temporary images in path that no live process holds.
void RemoveDeadTemps(const char16_t* path);

// host_file.cpp
// Writes buffer i if it is dirty: 0, or the Win32 error, and then it stays dirty.
int32_t WriteBuffer(File f, int i);
// As WriteBuffer, trapping 101 when the write fails.
void FlushBuffer(File f, int i);
void FlushAll(File f);
// Ends f (state 5): an exclusive file's buffers are written and committed,
// the disk image of a scratch, new or orphaned file is deleted; the result
// is the error of closing the handle.
int32_t CloseFile(File f);
// A handle for a transfer, or trap 101 when none can be had.
HANDLE TransferHandle(File f);
// Places the handle at org for a transfer. The handle's position after the
// last transfer is kept in f.at, so that sequential transfers, which find
// the handle where they need it, make one call to Windows per block; f.at
// is -1 whenever the position is not known (a failed transfer, a new handle).
inline bool Seek(File f, HANDLE h, int32_t org) {
    bool placed = f->at == org || SetFilePointer(h, org, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    f->at = -1;
    return placed;
}

}  // namespace vt::files
