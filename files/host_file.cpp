// Host files: made by New and Temp, opened by Old, their buffers written
// out, and their end by Close or the finalizer.
#include "files/host_files.h"

namespace vt::files {

namespace {

bool IsHostLocator(void* loc) { return TagOf(loc) == &HostFiles_Locator_rec_desc; }
bool IsHostFile(void* f) { return TagOf(f) == &HostFiles_File_rec_desc; }

File NewFile(Locator loc, int32_t state) {
    File f = New<HostFile>(HostFiles_File_rec_desc);
    if (!f) return nullptr;
    f->loc.set(loc);
    f->state = state;
    f->ref = -1;
    f->at = -1;
    f->swapper = -1;
    f->guard = -1;
    return f;
}

// Steps 3 and 4 of opening: the file already open under that name, or a handle.
File OpenExisting(const char16_t* fname, int32_t state, HANDLE& h, int32_t& res) {
    h = INVALID_HANDLE_VALUE;
    if (File f = ThisFile(fname)) {
        res = state == stShared && f->state == stShared ? 0 : win::sharingViolation;
        return res == 0 ? f : nullptr;
    }
    h = OpenFile(state, fname, res);
    return nullptr;
}

}  // namespace

// Closing an exclusive file writes its buffers and commits them; closing a
// scratch, new or orphaned file deletes its disk image. Its buffers go in
// either case, so a closed file has nothing left to write.
int32_t CloseFile(File f) {
    if (f->state == stExclusive) {
        FlushAll(f);
        if (f->ref != -1) FlushFileBuffers(reinterpret_cast<HANDLE>(f->ref));
    }
    int32_t state = f->state;
    f->state = stClosed;
    int32_t res = CloseFileHandle(f);
    Unguard(f);
    for (auto& b : f->bufs) b.value = 0;
    if ((state == stTemp || state == stNew || state == stOrphan) && f->name[0] != 0) {
        ShortName n;
        ToShort(f->name, n, pathLen);
        DeleteFileA(n);
    }
    return res;
}

HANDLE TransferHandle(File f) {
    if (f->ref == -1) {
        int32_t res;
        CreateFile(f, res);
        if (f->ref == -1) kernel::Trap<trap::transfer>();
    }
    return reinterpret_cast<HANDLE>(f->ref);
}

// A dirty buffer that cannot be written stays dirty: nothing of it is lost.
// A short write is a full disk.
int32_t WriteBuffer(File f, int i) {
    Buffer* b = f->bufs[i].get();
    if (!b || !b->dirty) return 0;
    int32_t res = 0;
    if (f->ref == -1) CreateFile(f, res);
    if (f->ref == -1) return res != 0 ? res : win::invalidName;
    HANDLE h = reinterpret_cast<HANDLE>(f->ref);
    DWORD written;
    if (!Seek(f, h, b->org)) return static_cast<int32_t>(GetLastError());
    if (!WriteFile(h, b->data, static_cast<DWORD>(b->len), &written, nullptr)) return static_cast<int32_t>(GetLastError());
    if (written != static_cast<DWORD>(b->len)) return win::diskFull;
    f->at = b->org + b->len;
    b->dirty = false;
    f->t = Kernel_Time();
    return 0;
}

void FlushBuffer(File f, int i) {
    if (WriteBuffer(f, i) != 0) kernel::Trap<trap::transfer>();
}

void FlushAll(File f) {
    for (int i = 0; i < nofBufs; ++i) FlushBuffer(f, i);
}

extern "C" fd::File __stdcall HostFiles_Directory_Temp(Dir self) { return Base(NewFile(self->temp.get(), stTemp)); }

extern "C" fd::File __stdcall HostFiles_Directory_New(Dir, fd::Locator base, bool ask) {
    Locator loc = Host(base);
    if (!loc) kernel::Trap<trap::badArgument>();
    if (!IsHostLocator(loc)) {
        loc->base.res = decl::Files::resBadName;
        return nullptr;
    }
    int32_t res = 0;
    if (loc->path[0] != 0) {
        ShortName p;
        ToShort(loc->path, p, pathLen);
        DWORD attr = GetFileAttributesA(p);
        if (attr == INVALID_FILE_ATTRIBUTES) {
            res = static_cast<int32_t>(GetLastError());
            if (res == win::fileNotFound || res == win::pathNotFound)
                res = loc->base.res == 76 ? CreateDir(loc->path) : CheckPath(loc->path, ask);
            else
                res = win::pathNotFound;
        } else if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
            res = win::fileExists;
        }
    }
    File f = nullptr;
    if (res == 0 && !(f = NewFile(loc, stNew))) res = win::notEnoughMemory;
    loc->base.res = Error(res);
    return Base(f);
}

// A full name that does not fit a FullName is an invalid name, never a
// shortened one.
extern "C" fd::File __stdcall HostFiles_Directory_Old(Dir, fd::Locator base, const char16_t* name, bool shared) {
    Locator loc = Host(base);
    if (!loc) kernel::Trap<trap::badArgument>();
    if (name[0] == 0) kernel::Trap<trap::emptyName>();
    if (!IsHostLocator(loc)) kernel::Trap<trap::invalidWith>();
    int32_t state = shared ? stShared : stExclusive;
    Str n{name, nameLen};
    FullName fname;
    if (!Append(loc->path, n, u"", loc->maxLen, fname, pathLen)) {
        loc->base.res = decl::Files::resBadName;
        return nullptr;
    }
    HANDLE h;
    int32_t res;
    File f = OpenExisting(fname, state, h, res);
    if (!f && (res == win::fileNotFound || res == win::pathNotFound) && loc->rootLen > 0) {
        FullName shadow;
        GetShadowDir(loc, shadow);
        if (Append(shadow, n, u"", loc->maxLen, fname, pathLen)) f = OpenExisting(fname, state, h, res);
    }
    if (f || res != 0) {
        loc->base.res = Error(res);
        return Base(f);
    }
    if (h == INVALID_HANDLE_VALUE) kernel::Trap<trap::noHandle>();
    f = NewFile(loc, state);
    if (!f) {
        CloseHandle(h);
        loc->base.res = decl::Files::resNoMemory;
        return nullptr;
    }
    Type type;
    GetType(n, type);
    fd::File_InitType(f, type);
    f->ref = reinterpret_cast<int32_t>(h);
    f->at = 0;
    Copy(fname, f->name, pathLen);
    f->t = Kernel_Time();
    f->len = static_cast<int32_t>(GetFileSize(h, nullptr));
    loc->base.res = 0;
    return Base(f);
}

extern "C" void __stdcall HostFiles_File_Close(File self) {
    if (self->state != stClosed) CloseFile(self);
}

extern "C" void __stdcall HostFiles_File_FINALIZE(File self) {
    if (self->state != stClosed) CloseFile(self);
}

extern "C" void __stdcall HostFiles_File_Flush(File self) { FlushAll(self); }

extern "C" int32_t __stdcall HostFiles_File_Length(File self) { return self->len; }

// A file whose handle was taken away is reopened; a file without a disk
// image, or closed, gives zeros.
extern "C" void __stdcall HostFiles_GetModDate(fd::File base, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                               int32_t* minute, int32_t* second) {
    File f = Host(base);
    if (!f || !IsHostFile(f)) kernel::Trap<trap::badArgument>();
    SYSTEMTIME st{};
    if (f->ref == -1 && f->state != stClosed && f->name[0] != 0) {
        int32_t res;
        CreateFile(f, res);
    }
    FILETIME ft;
    if (f->ref == -1 || !GetFileTime(reinterpret_cast<HANDLE>(f->ref), nullptr, nullptr, &ft) || !FileTimeToSystemTime(&ft, &st))
        st = SYSTEMTIME{};
    *year = st.wYear;
    *month = st.wMonth;
    *day = st.wDay;
    *hour = st.wHour;
    *minute = st.wMinute;
    *second = st.wSecond;
}

}  // namespace vt::files
