// HostFiles' readers and writers against the raw Win32 calls, side by side
// in one run, on a file of 64 MiB in the temporary directory:
//   - sequential ReadBytes in requests of 2 KiB and of 64 KiB against
//     ReadFile in the same requests;
//   - sequential WriteBytes into an empty file, then Close, which writes
//     the last buffers and commits them, against WriteFile in the same
//     requests and FlushFileBuffers;
//   - SetPos and ReadByte at pseudo-random positions against SetFilePointer
//     and a ReadFile of one byte.
// Each figure is the best of five rounds, the rounds of HostFiles and of the
// raw calls interleaved, in milliseconds; a ratio is the peer's time divided
// by HostFiles' (above 1: HostFiles is faster).
#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "FileBench_decl.h"
#include "bench/print.h"
#include "boot/linked_module.h"

using namespace vt::abi::files;
using namespace vt::bench;
namespace files = vt::decl::Files;

namespace {

constexpr int32_t fileSize = 64 << 20;
constexpr int32_t small = 2 << 10, large = 64 << 10;
constexpr int randomReads = 20000;

uint64_t frequency;

char path8[MAX_PATH], out8[MAX_PATH];
char16_t dir16[MAX_PATH];
Name name16, out16;
uint8_t* buffer;

files::Locator Locator() {
    int32_t n = 0;
    while (dir16[n]) ++n;
    return files::Directory_This(Files_dir, dir16, n + 1);
}
files::File OpenFile(Name& name, bool shrd) { return files::Directory_Old(Files_dir, Locator(), name, shrd); }

HANDLE Raw(const char* path, DWORD access, DWORD how = OPEN_EXISTING) {
    return CreateFileA(path, access, FILE_SHARE_READ, nullptr, how, 0, nullptr);
}

// The written file starts empty in every round, for both.
void Truncate() { CloseHandle(Raw(out8, GENERIC_WRITE, CREATE_ALWAYS)); }

uint32_t seed;
int32_t NextPos() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 4) % fileSize);
}

// Hundredths of a millisecond of one call of body.
template <class Body>
auto Timed(Body body) {
    return [body] {
        uint64_t start = Now();
        body();
        return (Now() - start) * 100000 / frequency;
    };
}

// The best of the rounds of each, the two interleaved, each round printed.
template <class Host, class Raw>
Best Measure(const char* figure, Host host, Raw raw) {
    return Interleaved(figure, "ms", Timed(host), Timed(raw));
}

void HostRead(int32_t request) {
    files::File f = OpenFile(name16, true);
    files::Reader r = files::File_NewReader(f, nullptr);
    for (int32_t pos = 0; pos < fileSize; pos += request) files::Reader_ReadBytes(r, reinterpret_cast<int8_t*>(buffer), large, 0, request);
    files::File_Close(f);
}

void RawRead(int32_t request) {
    HANDLE h = Raw(path8, GENERIC_READ);
    DWORD n;
    for (int32_t pos = 0; pos < fileSize; pos += request) ReadFile(h, buffer, static_cast<DWORD>(request), &n, nullptr);
    CloseHandle(h);
}

void HostWrite(int32_t request) {
    Truncate();
    files::File f = OpenFile(out16, false);
    files::Writer w = files::File_NewWriter(f, nullptr);
    for (int32_t pos = 0; pos < fileSize; pos += request) files::Writer_WriteBytes(w, reinterpret_cast<int8_t*>(buffer), large, 0, request);
    files::File_Close(f);
}

void RawWrite(int32_t request) {
    Truncate();
    HANDLE h = Raw(out8, GENERIC_READ | GENERIC_WRITE);
    DWORD n;
    for (int32_t pos = 0; pos < fileSize; pos += request) WriteFile(h, buffer, static_cast<DWORD>(request), &n, nullptr);
    FlushFileBuffers(h);
    CloseHandle(h);
}

void HostRandom() {
    files::File f = OpenFile(name16, true);
    files::Reader r = files::File_NewReader(f, nullptr);
    seed = 1;
    int8_t x;
    uint8_t sum = 0;
    for (int i = 0; i < randomReads; ++i) {
        files::Reader_SetPos(r, NextPos());
        files::Reader_ReadByte(r, &x);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(x));
    }
    buffer[0] = sum;
    files::File_Close(f);
}

void RawRandom() {
    HANDLE h = Raw(path8, GENERIC_READ);
    seed = 1;
    uint8_t x, sum = 0;
    DWORD n;
    for (int i = 0; i < randomReads; ++i) {
        SetFilePointer(h, NextPos(), nullptr, FILE_BEGIN);
        ReadFile(h, &x, 1, &n, nullptr);
        sum = static_cast<uint8_t>(sum + x);
    }
    buffer[0] = sum;
    CloseHandle(h);
}

void Row(const char* what, Best best) {
    Print(what);
    Print("  HostFiles ");
    PrintHundredths(best.system);
    Print(" ms, raw ");
    PrintHundredths(best.peer);
    Print(" ms, ratio raw/HostFiles ");
    PrintHundredths(best.system ? best.peer * 100 / best.system : 0);
    Print("\n");
}

// dir\file in p8, file in n16; n is the length of dir.
void Place(const char* dir, DWORD n, const char* file, char* p8, Name& n16) {
    for (DWORD i = 0; i < n; ++i) p8[i] = dir[i];
    for (int i = 0;; ++i) {
        p8[n + 1 + i] = file[i];
        n16[i] = static_cast<unsigned char>(file[i]);
        if (!file[i]) break;
    }
    p8[n] = '\\';
}

void Prepare() {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n > 0 && temp[n - 1] == '\\') temp[--n] = 0;
    for (DWORD i = 0; i <= n; ++i) dir16[i] = static_cast<unsigned char>(temp[i]);
    Place(temp, n, "vtfilebench.out", out8, out16);
    Place(temp, n, "vtfilebench.bin", path8, name16);
    buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, large, MEM_COMMIT, PAGE_READWRITE));
    for (int32_t i = 0; i < large; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    HANDLE h = CreateFileA(path8, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    for (int32_t pos = 0; pos < fileSize; pos += large) WriteFile(h, buffer, large, &written, nullptr);
    CloseHandle(h);
}

}  // namespace

VT_MODULE_BODY(FileBench) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency = f.QuadPart;
    Prepare();
    Print("64 MiB, best of 5 rounds\n");
    for (int32_t request : {small, large}) {
        const bool isSmall = request == small;
        const char* read = isSmall ? "sequential read, requests of 2 KiB" : "sequential read, requests of 64 KiB";
        const char* write = isSmall ? "sequential write, requests of 2 KiB" : "sequential write, requests of 64 KiB";
        Row(read, Measure(read, [&] { HostRead(request); }, [&] { RawRead(request); }));
        Row(write, Measure(write, [&] { HostWrite(request); }, [&] { RawWrite(request); }));
    }
    const char* random = "random SetPos and ReadByte, 20000 positions";
    Row(random, Measure(random, HostRandom, RawRandom));
    DeleteFileA(path8);
    DeleteFileA(out8);
    Kernel_Quit(0);
}
