// Temporary images: the names made from kmdxxxxx.tmp in a directory, the
// hold a process keeps on each of its own, and the removal of those that
// a process left behind when it died.
//
// A process that dies (killed, crashed) leaves its temporary images. Each
// image a live process owns is held by a guard handle for as long as it
// carries its temporary name, and every handle of a temporary image shares
// reading, writing and deletion; so an image that can be opened with no
// sharing at all belongs to nobody, and opening it so, to be deleted when
// closed, cannot race with its owner: no other handle can come while ours
// is open.
#include "files/host_files.h"
#include "kernel/services/floor_division.h"

namespace vt::files {

namespace {

constexpr char16_t tempPattern[] = u"kmd?????.tmp";
constexpr int32_t tempLen = 13;  // a separator and kmdxxxxx.tmp

// Exactly kmd, five digits and .tmp: the pattern's ? also meets shorter names.
bool IsTempName(const char* n) {
    for (int i = 0; i < 12; ++i)
        if (i >= 3 && i < 8 ? n[i] < '0' || n[i] > '9' : n[i] != static_cast<char>(tempPattern[i])) return false;
    return n[12] == 0;
}

// path itself when a temporary name fits below it, else its short form.
bool RoomFor(const char16_t* path, FullName& dir) {
    if (Length(path) + tempLen < pathLen) {
        Copy(path, dir, pathLen);
        return true;
    }
    ShortName p, s;
    ToShort(path, p, pathLen);
    DWORD n = GetShortPathNameA(p, s, pathLen);
    if (n == 0 || n + tempLen >= static_cast<DWORD>(pathLen)) return false;
    ToLong(s, dir, pathLen);
    return true;
}

}  // namespace

bool GetTempFileName(const char16_t* path, FullName& name, int32_t num) {
    char16_t file[] = u"\\kmdxxxxx.tmp";
    int32_t p = 100000;
    for (int k = 4; k < 9; ++k) {
        p /= 10;
        file[k] = static_cast<char16_t>('0' + kernel::FloorMod(kernel::FloorDiv(num, p), 10));
    }
    FullName dir;
    if (!RoomFor(path, dir)) return false;
    int32_t n = Length(dir);
    for (int32_t i = 0; i < n; ++i) name[i] = dir[i];
    Copy(file, name + n, pathLen - n);
    return true;
}

HANDLE OpenTempImage(const char16_t* name, DWORD creation) {
    ShortName n;
    ToShort(name, n, pathLen);
    return CreateFileA(n, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       creation, creation == CREATE_NEW ? FILE_ATTRIBUTE_TEMPORARY : 0, nullptr);
}

// Without a guard (Windows gave no handle) the image is still used, only
// not defended against the clean-up of another process starting then.
void Guard(File f) {
    Unguard(f);
    ShortName n;
    ToShort(f->name, n, pathLen);
    HANDLE h = CreateFileA(n, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    f->guard = h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<int32_t>(h);
}

void Unguard(File f) {
    if (f->guard != -1) CloseHandle(reinterpret_cast<HANDLE>(f->guard));
    f->guard = -1;
}

void RemoveDeadTemps(const char16_t* path) {
    FullName pattern, fname;
    if (!Append(path, Str{tempPattern, sizeof tempPattern / sizeof tempPattern[0]}, u"", 255, pattern, pathLen)) return;
    ShortName p;
    ToShort(pattern, p, pathLen);
    WIN32_FIND_DATAA fd;
    HANDLE s = FindFirstFileA(p, &fd);
    if (s == INVALID_HANDLE_VALUE) return;
    do {
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsTempName(fd.cFileName)) continue;
        FullName entry;
        ToLong(fd.cFileName, entry, pathLen);
        if (!Append(path, Str{entry, pathLen}, u"", 255, fname, pathLen)) continue;
        ShortName n;
        ToShort(fname, n, pathLen);
        HANDLE h = CreateFileA(n, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } while (FindNextFileA(s, &fd));
    FindClose(s);
}

}  // namespace vt::files
