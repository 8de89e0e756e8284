// The records of the file system: those of module Files, which compiled
// modules extend and call through their method slots, and those of module
// HostFiles, whose locator compiled code reads and whose files, buffers,
// readers and writers are the objects behind Files.dir.
#pragma once
#include <cstddef>
#include <cstdint>

#include "adr.h"

namespace vt::abi::files {

constexpr int nameLen = 256;  // Files.Name
constexpr int typeLen = 16;   // Files.Type: 15 characters and the terminator
constexpr int pathLen = 260;  // HostFiles.FullName
using Name = char16_t[nameLen];
using Type = char16_t[typeLen];
using FullName = char16_t[pathLen];

struct Locator {
    int32_t res;
};

// Aligned as a record of compiled code, so that an extension's first field is at 36.
struct alignas(4) File {
    Type type;
    bool init;
};

struct Reader {
    bool eof;
};

struct DateTime {
    int32_t year, month, day, hour, minute, second;
};

struct FileInfo {
    Adr<FileInfo> next;
    Name name;
    int32_t length;
    Type type;
    DateTime modified;
    uint32_t attr;
};

struct LocInfo {
    Adr<LocInfo> next;
    Name name;
    uint32_t attr;
};

// Kernel.Identifier, the record ThisFinObj asks about each object.
struct Identifier {
    uint32_t typ;
    uint32_t obj;
};

// HostFiles.Locator.
struct HostLocator {
    Locator base;
    FullName path;
    int32_t maxLen;
    bool caseSens;
    int32_t rootLen;
};

struct HostDirectory {
    Adr<HostLocator> temp;
    Adr<HostLocator> startup;
};

constexpr int32_t bufLen = 2048;
constexpr int nofBufs = 4;

struct Buffer {
    bool dirty;
    int32_t org;  // file position of data[0]; -1 when the buffer holds no block
    int32_t len;
    uint8_t data[bufLen];
};

// File states.
enum State : int32_t { stCreate = -1, stTemp = 0, stNew = 1, stShared = 2, stOrphan = 3, stExclusive = 4, stClosed = 5 };

struct HostFile {
    File base;
    int32_t state;
    FullName name;  // empty while the file has no disk image
    int32_t ref;    // the handle, or -1
    Adr<HostLocator> loc;
    int32_t swapper;
    int32_t len;
    Adr<Buffer> bufs[nofBufs];
    int64_t t;
    int32_t at;     // where the handle stands after the last transfer, or -1
    int32_t guard;  // a handle that keeps a temporary image from other processes' clean-up, or -1
};

// The reading and writing positions share these fields; a reader has its
// eof first.
struct Rider {
    Adr<HostFile> base;
    int32_t org;
    int32_t offset;
    Adr<Buffer> buf;
};

struct HostReader {
    Reader base;
    Rider r;
};

struct HostWriter {
    Rider r;
};

struct FileIdentifier {
    Identifier base;
    FullName name;
};

struct FileSearcher {
    Identifier base;
    Adr<HostFile> f;
};

struct FileCounter {
    Identifier base;
    int32_t count;
};

static_assert(offsetof(File, init) == 32 && sizeof(File) == 36);
static_assert(offsetof(FileInfo, name) == 4 && offsetof(FileInfo, length) == 516 && offsetof(FileInfo, type) == 520 &&
              offsetof(FileInfo, modified) == 552 && offsetof(FileInfo, attr) == 576 && sizeof(FileInfo) == 580);
static_assert(offsetof(LocInfo, name) == 4 && offsetof(LocInfo, attr) == 516 && sizeof(LocInfo) == 520);
static_assert(sizeof(DateTime) == 24 && offsetof(DateTime, second) == 20);
static_assert(sizeof(Identifier) == 8 && offsetof(Identifier, obj) == 4);
static_assert(offsetof(HostLocator, path) == 4 && offsetof(HostLocator, maxLen) == 524 &&
              offsetof(HostLocator, caseSens) == 528 && offsetof(HostLocator, rootLen) == 532 && sizeof(HostLocator) == 536);
static_assert(offsetof(HostDirectory, startup) == 4 && sizeof(HostDirectory) == 8);
static_assert(offsetof(Buffer, org) == 4 && offsetof(Buffer, len) == 8 && offsetof(Buffer, data) == 12 && sizeof(Buffer) == 2060);
static_assert(offsetof(HostFile, state) == 36 && offsetof(HostFile, name) == 40 && offsetof(HostFile, ref) == 560 &&
              offsetof(HostFile, loc) == 564 && offsetof(HostFile, swapper) == 568 && offsetof(HostFile, len) == 572 &&
              offsetof(HostFile, bufs) == 576 && offsetof(HostFile, t) == 592 && offsetof(HostFile, at) == 600 &&
              offsetof(HostFile, guard) == 604 && sizeof(HostFile) == 608);
static_assert(offsetof(HostReader, r) == 4 && sizeof(HostReader) == 20);
static_assert(offsetof(Rider, org) == 4 && offsetof(Rider, offset) == 8 && offsetof(Rider, buf) == 12 && sizeof(HostWriter) == 16);
static_assert(offsetof(FileIdentifier, name) == 8 && sizeof(FileIdentifier) == 528);
static_assert(offsetof(FileSearcher, f) == 8 && offsetof(FileCounter, count) == 8 && sizeof(FileCounter) == 12);

}  // namespace vt::abi::files
