// Locators: directories named by full paths, and the paths relative to them.
#include "files/host_files.h"

namespace vt::files {

namespace {

Locator Duplicate(Locator loc) {
    Locator l = New<HostLocator>(HostFiles_Locator_rec_desc);
    if (l) *l = *loc;
    return l;
}

// The volume root of a full path: up to and including its first separator,
// or its fourth for a network path; a path that ends first gets a backslash.
void VolumeRoot(Str fname, char (&root)[pathLen + 1]) {
    int32_t n = fname.len >= 2 && IsSeparator(fname.adr[0]) && IsSeparator(fname.adr[1]) ? 4 : 1;
    int32_t i = 0;
    for (; i < fname.len && fname.adr[i] != 0; ++i) {
        root[i] = static_cast<char>(fname.adr[i]);
        if (IsSeparator(fname.adr[i]) && --n == 0) {
            root[i + 1] = 0;
            return;
        }
    }
    root[i] = '\\';
    root[i + 1] = 0;
}

// The longest name the volume of root takes, 12 where that cannot be
// asked. Asked through a handle of the root: GetVolumeInformationA reads the
// volume's device for its label and serial number too, and Wine says at
// every start, on standard error, that it cannot.
DWORD LongestName(const char* root) {
    HANDLE h = CreateFileA(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD maxLen = 12, longest, flags;
    if (h == INVALID_HANDLE_VALUE) return maxLen;
    if (GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, &longest, &flags, nullptr, 0)) maxLen = longest;
    CloseHandle(h);
    return maxLen;
}

// A path that still ends in a separator once one is removed names no
// directory: the locator gets res 1 and loses those separators too, so
// that no full name made from it is invalid.
bool StripSeparators(Locator loc) {
    int32_t n = Length(loc->path);
    bool extra = false;
    for (; n > 1 && IsSeparator(loc->path[n - 1]); extra = true) loc->path[--n] = 0;
    return extra;
}

}  // namespace

// An empty path names no directory: that is a bad argument.
extern "C" Locator __stdcall HostFiles_NewLocator(const char16_t* fname, int32_t len) {
    Str s{fname, len};
    if (len == 0 || fname[0] == 0) kernel::Trap<trap::badArgument>();
    Locator loc = New<HostLocator>(HostFiles_Locator_rec_desc);
    if (!loc) return nullptr;
    kernel::CopyString(kernel::OpenArray<char16_t>{loc->path, pathLen}, s);
    int32_t n = Length(loc->path);
    if (IsSeparator(loc->path[n - 1])) loc->path[n - 1] = 0;
    char root[pathLen + 1];
    VolumeRoot(s, root);
    loc->maxLen = static_cast<int32_t>(LongestName(root));
    loc->caseSens = false;
    loc->rootLen = 0;
    loc->base.res = 0;
    return loc;
}

// A relative path whose full name does not fit a FullName, or a path that
// ends in two separators, gives res 1 instead of a locator for another path.
extern "C" fd::Locator __stdcall HostFiles_Locator_This(Locator self, const char16_t* path, int32_t len) {
    Str p{path, len};
    Locator loc;
    if (len == 0 || path[0] == 0) {
        loc = Duplicate(self);
    } else if (len >= 2 && path[1] == ':') {
        loc = HostFiles_NewLocator(path, len);
    } else if (len >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        loc = HostFiles_NewLocator(path, len);
    } else if (IsSeparator(path[0])) {
        loc = Duplicate(HostFiles_dir->startup.get());
        if (loc) loc->base.res = decl::Files::resBadName;
        return Base(loc);
    } else {
        loc = New<HostLocator>(HostFiles_Locator_rec_desc);
        if (!loc) return nullptr;
        bool fits = Append(self->path, p, u"", self->maxLen, loc->path, pathLen);
        int32_t n = Length(loc->path);
        if (n > 0 && IsSeparator(loc->path[n - 1])) loc->path[n - 1] = 0;
        loc->maxLen = self->maxLen;
        loc->caseSens = self->caseSens;
        loc->rootLen = self->rootLen;
        if (!fits) {
            loc->base.res = decl::Files::resBadName;
            return Base(loc);
        }
    }
    if (loc) loc->base.res = StripSeparators(loc) ? decl::Files::resBadName : 0;
    return Base(loc);
}

extern "C" fd::Locator __stdcall HostFiles_Directory_This(Dir, const char16_t* path, int32_t len) {
    return HostFiles_Locator_This(HostFiles_dir->startup.get(), path, len);
}

extern "C" void __stdcall HostFiles_SetRootDir(const char16_t* path, int32_t len) {
    Locator loc = HostFiles_NewLocator(path, len);
    if (!loc) return;
    HostFiles_dir->startup.set(loc);
    startupLen = Length(startupDir);
}

void GetShadowDir(Locator loc, FullName& dir) {
    int32_t i = 0;
    for (; i < startupLen; ++i) dir[i] = startupDir[i];
    for (int32_t j = loc->rootLen; loc->path[j] != 0; ++j) {
        if (i == pathLen - 1) kernel::Trap<kernel::trap::stringTooLong>();
        dir[i++] = loc->path[j];
    }
    dir[i] = 0;
}

}  // namespace vt::files
