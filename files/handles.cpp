// Handles of files: opening in the mode of a state, recycling handles when
// Windows has none left, disk images under temporary names, and the
// searches through the open files.
#include "files/host_files.h"

namespace vt::files {

namespace {

template <class R>
uint32_t Search(R& id, const abi::RecordType& tag) {
    id.base.typ = reinterpret_cast<uint32_t>(&HostFiles_File_rec_desc);
    id.base.obj = 0;
    return reinterpret_cast<uint32_t>(Kernel_ThisFinObj(&id.base, &tag));
}

HANDLE NewFileRef(int32_t state, const char16_t* name) {
    ShortName n;
    ToShort(name, n, pathLen);
    switch (state) {
        case stCreate: return OpenTempImage(name, CREATE_NEW);
        case stShared: return CreateFileA(n, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        case stExclusive: return CreateFileA(n, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        default: return OpenTempImage(name, OPEN_EXISTING);
    }
}

bool OutOfHandles(int32_t res) { return res == win::tooManyOpenFiles || res == win::noSystemResources; }

// Closes the handle of the file whose last transfer is the oldest; the file
// stays open and gets a handle again when it next needs one.
void SearchFileToClose() {
    FileSearcher s;
    s.f.value = 0;
    Search(s, HostFiles_Searcher_desc);
    if (File f = s.f.get()) {
        if (!CloseHandle(reinterpret_cast<HANDLE>(f->ref))) {
            closeRes = static_cast<int32_t>(GetLastError());
            kernel::Trap<trap::internalFailure>();
        }
        f->ref = -1;
        f->at = -1;
    }
}

}  // namespace

int32_t closeRes;

extern "C" bool __stdcall HostFiles_Identifier_Identified(FileIdentifier* self) {
    File f = reinterpret_cast<File>(self->base.obj);
    return (f->state == stShared || f->state == stExclusive) && Diff(f->name, self->name, f->loc->caseSens) == 0;
}

extern "C" bool __stdcall HostFiles_Searcher_Identified(FileSearcher* self) {
    File f = reinterpret_cast<File>(self->base.obj);
    if (f->ref != -1 && (self->f.isNil() || f->t < self->f->t)) self->f.set(f);
    return false;
}

extern "C" bool __stdcall HostFiles_Counter_Identified(FileCounter* self) {
    if (reinterpret_cast<File>(self->base.obj)->state != stClosed) ++self->count;
    return false;
}

File ThisFile(const char16_t* name) {
    FileIdentifier id;
    Copy(name, id.name, pathLen);
    return reinterpret_cast<File>(Search(id, HostFiles_Identifier_desc));
}

extern "C" int32_t __stdcall HostFiles_NofFiles() {
    FileCounter c;
    c.count = 0;
    Search(c, HostFiles_Counter_desc);
    return c.count;
}

HANDLE OpenFile(int32_t state, const char16_t* name, int32_t& res) {
    HANDLE h = NewFileRef(state, name);
    res = h == INVALID_HANDLE_VALUE ? static_cast<int32_t>(GetLastError()) : 0;
    if (OutOfHandles(res)) {
        Kernel_Collect();
        h = NewFileRef(state, name);
        res = h == INVALID_HANDLE_VALUE ? static_cast<int32_t>(GetLastError()) : 0;
        if (OutOfHandles(res)) {
            SearchFileToClose();
            h = NewFileRef(state, name);
            res = h == INVALID_HANDLE_VALUE ? static_cast<int32_t>(GetLastError()) : 0;
        }
    }
    return h;
}

// A new or temporary file's disk image is made under a free temporary name
// in its locator's directory, and guarded; when none can be made the file
// keeps no name, so that closing it deletes nothing of anybody else's.
void CreateFile(File f, int32_t& res) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (f->name[0] == 0) {
        int32_t num = static_cast<int32_t>(GetTickCount());
        res = win::invalidName;
        for (int i = 0; i < 200 && GetTempFileName(f->loc->path, f->name, num++); ++i) {
            h = OpenFile(stCreate, f->name, res);
            if (res != win::fileExists && res != win::alreadyExists && res != win::invalidParameter) break;
        }
        if (h == INVALID_HANDLE_VALUE) f->name[0] = 0;
        else Guard(f);
    } else {
        h = OpenFile(f->state, f->name, res);
    }
    f->ref = h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<int32_t>(h);
    f->at = -1;
}

int32_t CloseFileHandle(File f) {
    int32_t res = 0;
    if (f->ref != -1 && !CloseHandle(reinterpret_cast<HANDLE>(f->ref))) res = static_cast<int32_t>(GetLastError());
    f->ref = -1;
    f->at = -1;
    return res;
}

}  // namespace vt::files
