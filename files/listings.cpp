// Listings of a locator's directory, merged with its shadow directory when
// a replacement root is in force; the comparison of two names; a name
// completed with a type.
//
// A listing is kept sorted by Diff while it is built: each entry is
// inserted before the first listed name that is not less. In the shadow
// pass an entry whose name is listed already is skipped, so the entry
// below the replacement root wins. A directory found below the root is
// listed with res 0 whether its shadow exists or not; otherwise res is the
// shadow pass's.
#include "files/host_files.h"

namespace vt::files {

namespace {

using abi::Adr;

bool IsHostLocator(void* loc) { return TagOf(loc) == &HostFiles_Locator_rec_desc; }

uint32_t Attributes(DWORD a) {
    uint32_t s = 0;
    if (a & FILE_ATTRIBUTE_READONLY) s |= 1u << decl::Files::readOnly;
    if (a & FILE_ATTRIBUTE_HIDDEN) s |= 1u << decl::Files::hidden;
    if (a & FILE_ATTRIBUTE_SYSTEM) s |= 1u << decl::Files::system;
    if (a & FILE_ATTRIBUTE_ARCHIVE) s |= 1u << decl::Files::archive;
    return s;
}

bool NameFits(const char* n) {
    for (int32_t i = 0; i < nameLen; ++i)
        if (n[i] == 0) return true;
    return false;
}

void FillFile(FileInfo* info, const WIN32_FIND_DATAA& fd) {
    info->length = static_cast<int32_t>(fd.nFileSizeLow);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&fd.ftLastWriteTime, &st);
    info->modified = DateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    info->attr = Attributes(fd.dwFileAttributes);
    GetType(Str{info->name, nameLen}, info->type);
}

void FillLoc(LocInfo* info, const WIN32_FIND_DATAA& fd) { info->attr = Attributes(fd.dwFileAttributes); }

bool TakeFile(const WIN32_FIND_DATAA& fd) { return !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY); }
bool TakeLoc(const WIN32_FIND_DATAA& fd) { return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && fd.cFileName[0] != '.'; }

template <class Info>
struct Kind;
template <>
struct Kind<FileInfo> {
    static constexpr auto take = TakeFile;
    static constexpr auto fill = FillFile;
    static const abi::RecordType& desc() { return Files_FileInfo_rec_desc; }
};
template <>
struct Kind<LocInfo> {
    static constexpr auto take = TakeLoc;
    static constexpr auto fill = FillLoc;
    static const abi::RecordType& desc() { return Files_LocInfo_rec_desc; }
};

// Inserts the entry of name into the sorted list, unless skipEqual and the
// name is listed already; res the Win32 error when no record can be had.
template <class Info>
void Insert(Adr<Info>& head, const WIN32_FIND_DATAA& fd, bool caseSens, bool skipEqual, int32_t& res) {
    Name name;
    ToLong(fd.cFileName, name, nameLen);
    Adr<Info>* at = &head;
    int32_t d = 1;
    while (!at->isNil() && (d = Diff(at->get()->name, name, caseSens)) < 0) at = &at->get()->next;
    if (skipEqual && !at->isNil() && d == 0) return;
    Info* info = New<Info>(Kind<Info>::desc());
    if (!info) {
        res = win::notEnoughMemory;
        return;
    }
    Copy(name, info->name, nameLen);
    Kind<Info>::fill(info, fd);
    info->next = *at;
    at->set(info);
}

// The entries of directory dir that the kind takes; the result is the
// search's Win32 error, 0 at its end.
template <class Info>
int32_t Scan(const char16_t* dir, Locator loc, Adr<Info>& head, bool shadow) {
    FullName pattern;
    Append(dir, Str{u"*", 2}, u"*", loc->maxLen, pattern, pathLen);
    ShortName p;
    ToShort(pattern, p, pathLen);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(p, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        int32_t res = static_cast<int32_t>(GetLastError());
        return res == ERROR_NO_MORE_FILES ? 0 : res;
    }
    int32_t res = 0;
    do {
        if (Kind<Info>::take(fd) && NameFits(fd.cFileName)) Insert(head, fd, loc->caseSens, shadow, res);
    } while (res == 0 && FindNextFileA(h, &fd));
    if (res == 0) res = static_cast<int32_t>(GetLastError());
    FindClose(h);
    return res == ERROR_NO_MORE_FILES ? 0 : res;
}

bool Missing(int32_t res) { return res == win::fileNotFound || res == win::pathNotFound; }

template <class Info>
Info* List(Locator loc) {
    if (!loc) kernel::Trap<trap::badArgument>();
    if (!IsHostLocator(loc)) {
        loc->base.res = decl::Files::resBadName;
        return nullptr;
    }
    Adr<Info> head;
    head.value = 0;
    int32_t res = Scan(loc->path, loc, head, false);
    if (loc->rootLen > 0 && (res == 0 || Missing(res))) {
        FullName shadow;
        GetShadowDir(loc, shadow);
        int32_t shadowRes = Scan(shadow, loc, head, true);
        if (!(res == 0 && Missing(shadowRes))) res = shadowRes;
    }
    loc->base.res = Error(res);
    return head.get();
}

}  // namespace

extern "C" FileInfo* __stdcall HostFiles_Directory_FileList(Dir, fd::Locator loc) { return List<FileInfo>(Host(loc)); }

extern "C" LocInfo* __stdcall HostFiles_Directory_LocList(Dir, fd::Locator loc) { return List<LocInfo>(Host(loc)); }

// Only the names are compared; two names that do not fit a full name name
// no file, so they are never the same.
extern "C" bool __stdcall HostFiles_Directory_SameFile(Dir, fd::Locator base0, const char16_t* name0, fd::Locator base1,
                                                       const char16_t* name1) {
    Locator loc0 = Host(base0), loc1 = Host(base1);
    if (!loc0) kernel::Trap<trap::badArgument>();
    if (!loc1) kernel::Trap<trap::noSecond>();
    if (!IsHostLocator(loc0) || !IsHostLocator(loc1)) kernel::Trap<trap::invalidWith>();
    FullName p0, p1;
    bool fit0 = Append(loc0->path, Str{name0, nameLen}, u"", loc0->maxLen, p0, pathLen);
    bool fit1 = Append(loc1->path, Str{name1, nameLen}, u"", loc1->maxLen, p1, pathLen);
    return fit0 && fit1 && Diff(p0, p1, loc0->caseSens) == 0;
}

extern "C" void __stdcall HostFiles_Directory_GetFileName(Dir, const char16_t* name, const char16_t* type, char16_t* filename) {
    Append(u"", Str{name, nameLen}, type, nameLen, filename, nameLen);
}

}  // namespace vt::files
