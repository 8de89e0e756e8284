// Readers and writers: positions in a file's four buffers of 2048 bytes,
// replaced round-robin, shared by every reader and writer of the file.
#include <cstring>

#include "files/host_files.h"

namespace vt::files {

namespace {

Buffer* NewBuffer() {
    Buffer* b = New<Buffer>(HostFiles_Buffer_rec_desc);
    if (!b) kernel::Trap<trap::internalFailure>();
    // An origin of -1 matches no block, since real origins are multiples of 2048, so SetPos must
    // fill the new buffer before it is used.
    b->org = -1;
    return b;
}

// Fills b with the block at org as far as the file reaches.
void ReadBlock(File f, Buffer* b, int32_t org) {
    // The last block may be partial: with a length of 5000, the block at 4096 gets 904 bytes. At a
    // length of exactly 4096 it gets 0, and the host is not asked at all.
    b->len = org + bufLen <= f->len ? bufLen : f->len - org;
    if (b->len > 0) {
        HANDLE h = TransferHandle(f);
        DWORD read;
        if (!Seek(f, h, org) || !ReadFile(h, b->data, static_cast<DWORD>(b->len), &read, nullptr) ||
            read != static_cast<DWORD>(b->len))
            kernel::Trap<trap::transfer>();
        f->at = org + b->len;
        f->t = Kernel_Time();
    }
    // The buffer claims the block only once the data is in, so a transfer that traps leaves it
    // claiming none.
    b->org = org;
    b->dirty = false;
}

void SetPos(Rider& r, int32_t pos) {
    File f = r.base.get();
    if (!f) kernel::Trap<trap::badArgument>();
    if (f->state == stClosed) kernel::Trap<trap::closed>();
    if (pos < 0) kernel::Trap<trap::negative>();
    // A position equal to the length is valid; it is where a writer appends.
    if (pos > f->len) kernel::Trap<trap::beyondEnd>();
    // Position 5000 gives offset 904 in the block at 4096.
    int32_t offset = pos % bufLen, org = pos - offset;
    // Slots fill from the front, so the first empty one ends the search: the block cannot be in a
    // later slot.
    int i = 0;
    while (i < nofBufs && !f->bufs[i].isNil() && f->bufs[i]->org != org) ++i;
    Buffer* b;
    if (i < nofBufs) {
        if (f->bufs[i].isNil()) f->bufs[i].set(NewBuffer());
        b = f->bufs[i].get();
    } else {
        f->swapper = (f->swapper + 1) % nofBufs;
        // The flush comes while the buffer still has its old origin, which tells where its data
        // belongs. After it, -1 makes the riders of the old block fetch it again through Sync.
        FlushBuffer(f, f->swapper);
        b = f->bufs[f->swapper].get();
        b->org = -1;
    }
    if (b->org != org) ReadBlock(f, b, org);
    // The rider changes last, so a trap above leaves it at its former position.
    r.buf.set(b);
    r.org = org;
    r.offset = offset;
}

// Before each transfer: the rider's block again when its buffer was given
// to another block meanwhile, or the next block when it is at the end of its own.
[[gnu::always_inline]] inline Buffer* Sync(Rider& r) {
    Buffer* b = r.buf.get();
    if (!b || b->org != r.org || r.offset >= bufLen) {
        // A rider at offset 2048 of the block at 2048 goes to position 4096, offset 0 of the next
        // block, which is empty if the file ends there.
        SetPos(r, r.org + r.offset);
        b = r.buf.get();
    }
    return b;
}

// old when it is a rider of this module's type T, else a new one.
template <class T>
T* Reuse(void* old, const abi::RecordType& t) {
    return old && TagOf(old) == &t ? static_cast<T*>(old) : New<T>(t);
}

void Attach(Rider& r, File f) {
    r.base.set(f);
    // Without this, a block of the former file with the same origin would pass for one of f.
    r.buf.value = 0;
}

}  // namespace

extern "C" fd::File __stdcall HostFiles_Reader_Base(HostReader* self) { return Base(self->r.base.get()); }
extern "C" fd::File __stdcall HostFiles_Writer_Base(HostWriter* self) { return Base(self->r.base.get()); }

extern "C" int32_t __stdcall HostFiles_Reader_Pos(HostReader* self) {
    if (self->r.base.isNil()) kernel::Trap<trap::badArgument>();
    return self->r.org + self->r.offset;
}

extern "C" int32_t __stdcall HostFiles_Writer_Pos(HostWriter* self) {
    if (self->r.base.isNil()) kernel::Trap<trap::badArgument>();
    return self->r.org + self->r.offset;
}

extern "C" void __stdcall HostFiles_Reader_SetPos(HostReader* self, int32_t pos) {
    SetPos(self->r, pos);
    self->base.eof = false;
}

extern "C" void __stdcall HostFiles_Writer_SetPos(HostWriter* self, int32_t pos) { SetPos(self->r, pos); }

extern "C" void __stdcall HostFiles_Reader_ReadByte(HostReader* self, int8_t* x) {
    Buffer* b = Sync(self->r);
    // Reading the last byte does not set eof; only an attempt beyond it does, and that yields 0.
    if (self->r.offset < b->len) {
        *x = static_cast<int8_t>(b->data[self->r.offset++]);
    } else {
        *x = 0;
        self->base.eof = true;
    }
}

extern "C" void __stdcall HostFiles_Reader_ReadBytes(HostReader* self, int8_t* x, int32_t xLen, int32_t beg, int32_t len) {
    if (beg < 0) kernel::Trap<trap::negativeStart>();
    if (len < 0) kernel::Trap<trap::negative>();
    if (len == 0) return;
    // The sum is taken in 64 bits, so a large beg and len cannot wrap past the check.
    if (static_cast<int64_t>(beg) + len > xLen) kernel::Trap<trap::tooLong>();
    Rider& r = self->r;
    while (len > 0) {
        Buffer* b = Sync(r);
        int32_t rest = b->len - r.offset;
        // Sync has already left a full block behind, so nothing remaining means the end of the
        // file. Asked for 16 bytes with 10 left, the loop copies 10, then sets eof here; asked for
        // exactly 10, it ends with eof false.
        if (rest == 0) {
            self->base.eof = true;
            return;
        }
        int32_t n = rest < len ? rest : len;
        std::memcpy(x + beg, b->data + r.offset, static_cast<size_t>(n));
        r.offset += n;
        beg += n;
        len -= n;
    }
    self->base.eof = false;
}

extern "C" void __stdcall HostFiles_Writer_WriteByte(HostWriter* self, int8_t x) {
    Rider& r = self->r;
    File f = r.base.get();
    // Checked here because Sync does not look at the state while the rider's buffer still fits.
    if (f->state == stClosed) kernel::Trap<trap::closed>();
    Buffer* b = Sync(r);
    b->data[r.offset] = static_cast<uint8_t>(x);
    b->dirty = true;
    // Only at the end of the file does the offset meet the valid length, so block and file grow
    // together.
    if (r.offset == b->len) {
        ++b->len;
        ++f->len;
    }
    ++r.offset;
}

extern "C" void __stdcall HostFiles_Writer_WriteBytes(HostWriter* self, const int8_t* x, int32_t xLen, int32_t beg, int32_t len) {
    if (beg < 0) kernel::Trap<trap::negativeStart>();
    Rider& r = self->r;
    File f = r.base.get();
    if (f->state == stClosed) kernel::Trap<trap::closed>();
    if (len < 0) kernel::Trap<trap::negative>();
    if (len == 0) return;
    if (static_cast<int64_t>(beg) + len > xLen) kernel::Trap<trap::tooLong>();
    while (len > 0) {
        Buffer* b = Sync(r);
        int32_t n = bufLen - r.offset;
        if (n > len) n = len;
        std::memcpy(b->data + r.offset, x + beg, static_cast<size_t>(n));
        r.offset += n;
        beg += n;
        len -= n;
        // Writing 30 bytes at offset 90 of a block holding 100 ends at 120, so the file grows by
        // 20; overwriting within the 100 changes neither length.
        if (r.offset > b->len) {
            f->len += r.offset - b->len;
            b->len = r.offset;
        }
        b->dirty = true;
    }
}

extern "C" fd::Reader __stdcall HostFiles_File_NewReader(File self, fd::Reader old) {
    if (self->state == stClosed) kernel::Trap<trap::badArgument>();
    HostReader* r = Reuse<HostReader>(old, HostFiles_Reader_rec_desc);
    if (!r) return nullptr;
    // A reader already on this file keeps its position and only loses its eof mark.
    if (r->r.base.get() != self) {
        Attach(r->r, self);
        SetPos(r->r, 0);
    }
    r->base.eof = false;
    return &r->base;
}

extern "C" fd::Writer __stdcall HostFiles_File_NewWriter(File self, fd::Writer old) {
    if (self->state == stClosed) kernel::Trap<trap::badArgument>();
    if (self->state == stShared) kernel::Trap<trap::sharedFile>();
    HostWriter* w = Reuse<HostWriter>(old, HostFiles_Writer_rec_desc);
    if (!w) return nullptr;
    if (w->r.base.get() != self) {
        Attach(w->r, self);
        // A writer new to this file starts at its end, so it appends unless it is moved.
        SetPos(w->r, self->len);
    }
    return reinterpret_cast<fd::Writer>(w);
}

}  // namespace vt::files
