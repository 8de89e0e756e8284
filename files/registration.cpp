// Registration of new files under their final names, and the deletion and
// renaming of files, with the questions asked when a file stands in the way.
//
// A name never goes without what it holds: every new file is complete and
// committed under a temporary image before it takes its name, and takes it
// in one step (MoveFileExA replacing the old file), so at every moment the
// name holds the old contents or the new ones. A file of the name that this
// program holds open keeps reading its old contents through a second name
// of its image (a hard link, or a copy where the volume has no links) made
// under a temporary name before that step. Whatever fails, the new
// contents stay under their temporary image and the file stays registrable
// (state 1). A read-only target is refused here, not left to Windows: some
// hosts replace it in that one step.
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

// Runs op on free temporary names in path, one after the other, until one
// is not taken; temp is the last name tried.
template <class Op>
int32_t ToTempName(const char16_t* path, FullName& temp, Op op) {
    int32_t num = static_cast<int32_t>(GetTickCount());
    int32_t res = win::fileExists;
    for (int i = 0; i < tempTries && NameTaken(res); ++i) {
        if (!GetTempFileName(path, temp, num++)) return win::invalidName;
        res = op(temp);
    }
    return res;
}

// f, open under fname, becomes an orphan under the temporary name temp,
// which its guard holds; it deletes that image when it is closed.
void Orphan(File f, const char16_t* temp) {
    f->state = stOrphan;
    Copy(temp, f->name, pathLen);
    Guard(f);
}

// Moves the image of f, open under fname, to a free temporary name in path.
int32_t MoveAway(File f, const char16_t* fname, const char16_t* path) {
    FullName temp;
    int32_t res = ToTempName(path, temp, [&](const char16_t* t) { return Move(fname, t); });
    if (res == 0) Orphan(f, temp);
    return res;
}

void DeleteName(const char16_t* fname) {
    ShortName n;
    ToShort(fname, n, pathLen);
    DeleteFileA(n);
}

// A second name temp for the image of fname: a link, or a copy where the
// volume has none. A copy that fails leaves nothing under temp.
int32_t SecondName(const char16_t* fname, const char16_t* temp) {
    ShortName f, t;
    ToShort(fname, f, pathLen);
    ToShort(temp, t, pathLen);
    if (CreateHardLinkA(t, f, nullptr)) return 0;
    int32_t res = LastError();
    if (NameTaken(res)) return res;
    if (CopyFileA(f, t, TRUE)) return 0;
    if (!NameTaken(res = LastError())) DeleteFileA(t);
    return res;
}

int32_t Delete(const char16_t* fname, const char16_t* path) {
    if (fname[0] == 0) kernel::Trap<trap::internalFailure>();
    File f = ThisFile(fname);
    if (!f) {
        // Wine reports success when the host refuses to unlink the file.
        ShortName n;
        ToShort(fname, n, pathLen);
        if (!DeleteFileA(n)) return LastError();
        return Attributes(fname) == INVALID_FILE_ATTRIBUTES ? 0 : win::accessDenied;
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

// The complete image under name image takes the name fname in one step.
// A file of the name open here reads on through a second name of its old
// image, made first; its guard comes after the step, since a host may take
// any open handle of the old image for the name being in use.
int32_t Replace(const char16_t* image, const char16_t* fname, const char16_t* path) {
    File f = ThisFile(fname);
    int32_t res = 0;
    FullName kept;
    if (f) {
        if ((res = Release(f, fname)) != 0) return res;
        if ((res = ToTempName(path, kept, [&](const char16_t* t) { return SecondName(fname, t); })) != 0) return res;
    } else {
        DWORD attr = Attributes(fname);
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY)) return win::writeProtect;
    }
    res = Move(image, fname, MOVEFILE_REPLACE_EXISTING);
    if (f && res == 0) Orphan(f, kept);
    else if (f) DeleteName(kept);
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

// Writes everything of f to its disk image under a temporary name and
// commits it; the file keeps its state and gives up its handle. A write
// that fails (a full disk) is a result here, and its buffer stays dirty.
int32_t Complete(File f) {
    int32_t res = 0;
    for (int i = 0; i < nofBufs; ++i)
        if ((res = WriteBuffer(f, i)) != 0) return res;
    if (f->ref == -1) CreateFile(f, res);
    if (f->ref == -1) return res != 0 ? res : win::invalidName;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(f->ref))) res = LastError();
    int32_t closed = CloseFileHandle(f);
    return res != 0 ? res : closed;
}

int32_t Place(File f, const char16_t* fname, const char16_t* path, bool ask) {
    RemoveDeadTemps(path);
    int32_t res = Confirmed(fname, ask, [&] {
        int32_t r = Complete(f);
        return r != 0 ? r : Replace(f->name, fname, path);
    });
    if (res == win::invalidParameter) kernel::Trap<trap::transfer>();
    if (res != 0) return res;
    f->state = stClosed;
    for (auto& b : f->bufs) b.value = 0;
    Unguard(f);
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

extern "C" void __stdcall HostFiles_File_Register(File self, const char16_t* name, const char16_t* type, bool ask,
                                                  int32_t* res) {
    if (self->state != stNew) kernel::Trap<trap::badArgument>();
    if (name[0] == 0) kernel::Trap<trap::emptyName>();
    Locator loc = self->loc.get();
    FullName fname;
    if (!Append(loc->path, Str{name, nameLen}, type, loc->maxLen, fname, pathLen)) {
        *res = decl::Files::resBadName;
        return;
    }
    *res = Error(Place(self, fname, loc->path, ask));
}

extern "C" void __stdcall HostFiles_Directory_Delete(Dir, fd::Locator base, const char16_t* name) {
    Locator loc = Host(base);
    if (!loc) kernel::Trap<trap::badArgument>();
    FullName fname;
    int32_t res = win::invalidName;
    if (IsHostLocator(loc) && FullNameOf(loc, name, fname)) res = Delete(fname, loc->path);
    loc->base.res = Error(res);
}

extern "C" void __stdcall HostFiles_Directory_Rename(Dir, fd::Locator base, const char16_t* old, const char16_t* to, bool ask) {
    Locator loc = Host(base);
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
                res = Confirmed(n, ask, [&] { return Replace(o, n, loc->path); });
                if (res == 0 && f) Copy(n, f->name, pathLen);
            } else {
                res = RenameCase(o, n);
            }
        }
    }
    loc->base.res = Error(res);
}

}  // namespace vt::files
