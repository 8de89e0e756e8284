// Registration of new files under their final names, and the deletion and
// renaming of files, with the questions asked when a file stands in the way.
//
// Registration never loses data: the new contents are complete on disk
// before the old ones give way, and then take the name in one step
// (MoveFileExA replacing the old file). A file of the name that this
// program holds open has its image moved away first, so the open object
// keeps reading the old contents. Whatever fails, the new contents stay
// under their temporary image and the file stays registrable (state 1);
// an old image already moved away is moved back.
#include "files/host_files.h"

namespace vt::files {

namespace {

constexpr int tempTries = 200;  // as many as the disk image of a new file gets

bool IsHostLocator(void* loc) { return TagOf(loc) == &HostFiles_Locator_rec_desc; }

int32_t LastError() { return static_cast<int32_t>(GetLastError()); }

int32_t Move(const char16_t* from, const char16_t* to, DWORD flags = 0) {
    ShortName f, t;
    ToShort(from, f, pathLen);
    ToShort(to, t, pathLen);
    return MoveFileExA(f, t, flags) ? 0 : LastError();
}

bool NameTaken(int32_t res) { return res == win::fileExists || res == win::alreadyExists || res == win::invalidParameter; }

// The errors that a question may resolve: the file is protected or in use.
bool Blocked(int32_t res) {
    return res == win::writeProtect || res == win::sharingViolation || res == win::accessDenied || res == win::networkAccessDenied;
}

DWORD Attributes(const char16_t* fname) {
    ShortName n;
    ToShort(fname, n, pathLen);
    return GetFileAttributesA(n);
}

// A file of this program gives up its handle (it gets it again when it
// needs it); a read-only one cannot give up its name.
int32_t Release(File f, const char16_t* fname) {
    CloseFileHandle(f);
    DWORD attr = Attributes(fname);
    if (attr == INVALID_FILE_ATTRIBUTES) kernel::Trap<trap::transfer>();
    return attr & FILE_ATTRIBUTE_READONLY ? win::writeProtect : 0;
}

// Moves the image of f, open under fname, to a free temporary name in path;
// f becomes an orphan that deletes that image when it is closed.
int32_t MoveAway(File f, const char16_t* fname, const char16_t* path) {
    int32_t num = static_cast<int32_t>(GetTickCount());
    FullName temp;
    int32_t res = win::fileExists;
    for (int i = 0; i < tempTries && NameTaken(res); ++i) {
        GetTempFileName(path, temp, num++);
        res = Move(fname, temp);
    }
    if (res == 0) {
        f->state = stOrphan;
        Copy(temp, f->name, pathLen);
    }
    return res;
}

int32_t Delete(const char16_t* fname, const char16_t* path) {
    if (fname[0] == 0) kernel::Trap<trap::internal>();
    File f = ThisFile(fname);
    if (!f) {
        ShortName n;
        ToShort(fname, n, pathLen);
        return DeleteFileA(n) ? 0 : LastError();
    }
    int32_t res = Release(f, fname);
    return res != 0 ? res : MoveAway(f, fname, path);
}

// Windows refuses to replace a file open elsewhere as access denied; that
// it is in use is what the user is told.
bool InUse(const char16_t* fname) {
    ShortName n;
    ToShort(fname, n, pathLen);
    HANDLE h = CreateFileA(n, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The complete image under name image takes the name fname, which the old
// file keeps until then.
int32_t Replace(const char16_t* image, const char16_t* fname, const char16_t* path) {
    if (File f = ThisFile(fname)) {
        int32_t res = Release(f, fname);
        if (res != 0) return res;
        int32_t state = f->state;
        if ((res = MoveAway(f, fname, path)) != 0) return res;
        if ((res = Move(image, fname)) != 0 && Move(f->name, fname) == 0) {
            f->state = state;
            Copy(fname, f->name, pathLen);
        }
        return res;
    }
    int32_t res = Move(image, fname, MOVEFILE_REPLACE_EXISTING);
    return res == win::accessDenied && InUse(fname) ? win::sharingViolation : res;
}

// Runs op until it is not blocked, or the user cancels, or no question may
// be asked (both give cancelled).
template <class Op>
int32_t Confirmed(const char16_t* fname, bool ask, Op op) {
    for (;;) {
        int32_t res = op();
        if (!Blocked(res)) return res;
        if (!ask) return cancelled;
        const char16_t* key = res == win::writeProtect       ? u"#Host:ReplaceWriteProtected"
                              : res == win::sharingViolation ? u"#Host:ReplaceInUse"
                                                             : u"#Host:ReplaceAccessDenied";
        if (Ask(key, fname, u"\r", u"#Host:FileError", u"File Error", MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY)
            return cancelled;
    }
}

// A file without a disk image whose final name is free is written under
// that name directly; when it cannot be created there it stays without a
// name, registrable again.
int32_t CreateUnder(File f, const char16_t* fname) {
    int32_t res;
    HANDLE h = OpenFile(stCreate, fname, res);
    if (h == INVALID_HANDLE_VALUE) return res;
    Copy(fname, f->name, pathLen);
    f->ref = reinterpret_cast<int32_t>(h);
    f->at = -1;
    f->state = stExclusive;
    res = CloseFile(f);
    ShortName n;
    ToShort(fname, n, pathLen);
    SetFileAttributesA(n, FILE_ATTRIBUTE_ARCHIVE);
    return res;
}

// Writes everything of f to its disk image under a temporary name and
// commits it; the file keeps its state and gives up its handle.
int32_t Complete(File f) {
    int32_t res = 0;
    if (f->name[0] == 0) {
        CreateFile(f, res);
        if (f->ref == -1) return res;
    }
    FlushAll(f);
    if (f->ref != -1 && !FlushFileBuffers(reinterpret_cast<HANDLE>(f->ref))) res = LastError();
    int32_t closed = CloseFileHandle(f);
    return res != 0 ? res : closed;
}

int32_t Place(File f, const char16_t* fname, const char16_t* path, bool ask) {
    if (f->name[0] == 0 && Attributes(fname) == INVALID_FILE_ATTRIBUTES) {
        int32_t res = CreateUnder(f, fname);
        if (!NameTaken(res)) return res;
    }
    int32_t res = Complete(f);
    if (res != 0) return res;
    res = Confirmed(fname, ask, [&] { return Replace(f->name, fname, path); });
    if (res == win::invalidParameter) kernel::Trap<trap::transfer>();
    if (res != 0) return res;
    f->state = stClosed;
    for (auto& b : f->bufs) b.value = 0;
    Copy(fname, f->name, pathLen);
    ShortName n;
    ToShort(fname, n, pathLen);
    SetFileAttributesA(n, FILE_ATTRIBUTE_ARCHIVE);
    return 0;
}

// The full name of name in loc's directory; false when it does not fit.
bool FullNameOf(Locator loc, const char16_t* name, FullName& fname) {
    return Append(loc->path, Str{name, nameLen}, u"", loc->maxLen, fname, pathLen);
}

// A character Windows never allows in a name: the step through it would
// fail as an invalid name (a name ending in 9 would meet ':').
bool Forbidden(char16_t ch) {
    for (char16_t c : u"<>:\"/\\|?*")
        if (ch == c && c != 0) return true;
    return ch < ' ';
}

// The same name in other letter case: the file goes through a temporary
// name, the old one with the 8-bit code of its last character counted up,
// each other code tried at most once.
int32_t RenameCase(const char16_t* old, const char16_t* to) {
    FullName temp;
    Copy(old, temp, pathLen);
    int32_t last = Length(temp) - 1;
    int32_t res = win::fileExists;
    for (int i = 0; i < 255 && NameTaken(res); ++i) {
        temp[last] = static_cast<char16_t>((temp[last] + 1) & 0xFF);
        if (!Forbidden(temp[last])) res = Move(old, temp);
    }
    if (res != 0) return res;
    if ((res = Move(temp, to)) != 0) Move(temp, old);
    return res;
}

}  // namespace

extern "C" void __stdcall HostFiles_File_Register(File self, const char16_t* name, const char16_t* type, int32_t ask,
                                                  int32_t* res) {
    if (self->state != stNew) kernel::Trap<trap::badArgument>();
    if (name[0] == 0) kernel::Trap<trap::ownTask>();
    Locator loc = self->loc.get();
    FullName fname;
    if (!Append(loc->path, Str{name, nameLen}, type, loc->maxLen, fname, pathLen)) {
        *res = decl::Files::resBadName;
        return;
    }
    *res = Error(Place(self, fname, loc->path, (ask & 0xFF) != 0));
}

extern "C" void __stdcall HostFiles_Directory_Delete(Dir, Locator loc, const char16_t* name) {
    if (!loc) kernel::Trap<trap::badArgument>();
    FullName fname;
    int32_t res = win::invalidName;
    if (IsHostLocator(loc) && FullNameOf(loc, name, fname)) res = Delete(fname, loc->path);
    loc->base.res = Error(res);
}

extern "C" void __stdcall HostFiles_Directory_Rename(Dir, Locator loc, const char16_t* old, const char16_t* to, int32_t ask) {
    if (!loc) kernel::Trap<trap::badArgument>();
    FullName o, n;
    int32_t res = win::invalidName;
    if (IsHostLocator(loc) && FullNameOf(loc, old, o) && FullNameOf(loc, to, n)) {
        if (Attributes(o) == INVALID_FILE_ATTRIBUTES) {
            res = win::fileNotFound;
        } else {
            File f = ThisFile(o);
            if (f) CloseFileHandle(f);
            if (Diff(o, n, loc->caseSens) != 0) {
                res = Confirmed(n, (ask & 0xFF) != 0, [&] { return Replace(o, n, loc->path); });
                if (res == 0 && f) Copy(n, f->name, pathLen);
            } else {
                res = RenameCase(o, n);
            }
        }
    }
    loc->base.res = Error(res);
}

}  // namespace vt::files
