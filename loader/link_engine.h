// The engine of the loader: it takes a code file apart and binds it in the
// module's fresh memory. A code file is outside input, so nothing that it
// says is trusted: every size in the header is checked against the 16 MiB
// window of a block, every fixup location and chain link against the block
// it names, every word that two fixups would write is refused (a chain that
// loops comes back to a word it has written), every word that a kind 102 or
// 105 fixup reads is first asked to be readable, every addend must keep its
// target inside the target's block, and the module descriptor must say
// exactly where the module's blocks are, under the header's name, with its
// tables in the meta block, before the kernel walks them (the type
// descriptors are checked once the imports are bound: type_checks.h).
// A damaged file therefore ends in a result code, never in a read or write
// outside the module's blocks, and never in a trap while the loader holds
// the module lock.
//
// The engine is a template over its environment, so that the image binds
// through the kernel and a files' reader, and the host tests and the fuzzer
// through a memory buffer and fake modules. An environment E provides:
//   uint8_t E::ReadByte()                   next byte of the file, 0 past its end
//   void E::ReadBytes(uint8_t* to, int32_t n)  n bytes; past the end zeros
//   void E::SetPos(int32_t pos)
//   bool E::Eof()                           a read has gone past the end
//   bool E::AllocModMem(Blocks& b)          b.dad, b.mad, b.desc, b.mod from the sizes; zeroed
//   void E::DeallocModMem(Blocks& b)
//   uint8_t* E::AllocScratch(int32_t n)     n zeroed bytes, or null
//   void E::FreeScratch(uint8_t* p, int32_t n)
//   bool E::ReadWord(uint32_t adr, uint32_t& w)   false: the 4 bytes are not readable
//   uint32_t E::NewRecEntry(), E::NewArrEntry()
//   bool E::IsDll(int32_t imp)
//   bool E::ThisObject(int32_t imp, int32_t mode, const char* name, int32_t fprint, Found& f)
//       name empty: the anonymous entry whose second fingerprint is fprint
//   uint32_t E::ThisDllObj(int32_t imp, int32_t mode, int32_t fprint, const char* name)
//   uint32_t E::ImportedModule(int32_t imp)     what goes into the import array
#pragma once
#include <cstddef>
#include <cstdint>

#include "Kernel_decl.h"
#include "abi/code_file.h"
#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/module.h"

namespace vt::loader {

// The loader's result codes, module Kernel's constants; anonymousMissing,
// the engine's own, is reported as objNotFound for the object "<TypeDesc>".
enum Result : int32_t {
    done = ::vt::decl::Kernel::done,
    fileNotFound = ::vt::decl::Kernel::fileNotFound,
    syntaxError = ::vt::decl::Kernel::syntaxError,
    objNotFound = ::vt::decl::Kernel::objNotFound,
    illegalFPrint = ::vt::decl::Kernel::illegalFPrint,
    cyclicImport = ::vt::decl::Kernel::cyclicImport,
    noMem = ::vt::decl::Kernel::noMem,
    anonymousMissing = -1,
};

constexpr int32_t blockWindow = abi::codeFile::blockWindow;
constexpr int nameLen = abi::nameLen;
constexpr int32_t minDescriptorBlock = offsetof(abi::Module, name) + 4;

using Name16 = char16_t[nameLen];

// The header of a code file.
struct Header {
    int32_t hs, ms, ds, cs, vs;
    int32_t importCount;
    Name16 name;
};

// The module's memory: the descriptor block and the module block (meta,
// code, variables), each as the module's addresses and as the engine
// reaches them (the same in the image).
struct Blocks {
    int32_t ms, ds, cs, vs;
    uint32_t dad, mad;
    uint8_t* desc;
    uint8_t* mod;
    uint8_t* written;  // one bit per byte of meta, descriptor and code: patched by a fixup
};

// An object of an imported module as the binding needs it.
struct Found {
    abi::ObjDesc obj;
    uint32_t varOrigin, procOrigin;
};

// Where binding the imports failed.
struct Failure {
    int32_t res = done;
    int32_t import = -1;  // index of the import whose object failed
    Name16 object{};      // the object's name
};

namespace detail {

// A compressed number as the loader reads it: at most five bytes, as a
// 32-bit number has; a longer one is damage.
template <class E>
bool RNum(E& in, int32_t& x) {
    int count = 0;
    x = abi::readCompressed([&]() -> uint8_t {
        ++count;
        return count > 5 ? 0 : in.ReadByte();
    });
    return count <= 5;
}

// A name widened to 16-bit characters; one longer than 255 characters is
// cut and its rest read and dropped.
template <class E>
void RName(E& in, char16_t* name) {
    int i = 0;
    for (uint8_t b; (b = in.ReadByte()) != 0;)
        if (i < nameLen - 1) name[i++] = b;
    name[i] = 0;
}

inline void Narrow(const char16_t* from, char* to) {
    int i = 0;
    for (; from[i]; ++i) to[i] = static_cast<char>(from[i]);
    to[i] = 0;
}

inline void CopyName(const char16_t* from, char16_t* to) {
    int i = 0;
    for (; from[i] && i < nameLen - 1; ++i) to[i] = from[i];
    to[i] = 0;
}

}  // namespace detail

inline bool SameName(const char16_t* a, const char16_t* b) {
    for (int i = 0; i < nameLen; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// Reads the header from position 0: the tag, the processor, the block
// sizes, the module's name and, through importName(i, name), each import
// name in file order. A size that is negative or exceeds the window, an
// import count that the header cannot hold, or a header that runs past
// the end of the file is a syntax error; so is a wrong tag or processor.
template <class E, class ImportName>
int32_t ReadHeader(E& in, Header& h, ImportName&& importName) {
    in.SetPos(0);
    uint8_t w[28];
    in.ReadBytes(w, sizeof w);
    auto word = [&](int i) {
        return static_cast<int32_t>(static_cast<uint32_t>(w[4 * i]) | static_cast<uint32_t>(w[4 * i + 1]) << 8 |
                                    static_cast<uint32_t>(w[4 * i + 2]) << 16 | static_cast<uint32_t>(w[4 * i + 3]) << 24);
    };
    if (static_cast<uint32_t>(word(0)) != abi::codeFile::tag || word(1) != static_cast<int32_t>(abi::codeFile::processor))
        return syntaxError;
    h.hs = word(2), h.ms = word(3), h.ds = word(4), h.cs = word(5), h.vs = word(6);
    // The variable block is not read, so the window does not bound it; one
    // too large for the module block is memory the loader cannot get.
    for (int32_t s : {h.hs, h.ms, h.ds, h.cs})
        if (s < 0 || s > blockWindow) return syntaxError;
    if (h.vs < 0) return syntaxError;
    // The descriptor block holds at least the module record and a name, the
    // meta block at least the reference block's end byte.
    if (h.ms + h.cs > blockWindow || h.ds < minDescriptorBlock || h.ms < 1) return syntaxError;
    if (!detail::RNum(in, h.importCount) || h.importCount < 0 || h.importCount > h.hs) return syntaxError;
    detail::RName(in, h.name);
    Name16 import;
    for (int32_t i = 0; i < h.importCount && !in.Eof(); ++i) {
        detail::RName(in, import);
        if (!in.Eof() && !importName(i, static_cast<const char16_t*>(import))) return noMem;
    }
    return in.Eof() ? syntaxError : done;
}

// Allocates the module's memory and reads the three blocks from position hs.
template <class E>
int32_t ReadBlocks(E& in, const Header& h, Blocks& b) {
    b = Blocks{h.ms, h.ds, h.cs, h.vs, 0, 0, nullptr, nullptr, nullptr};
    in.SetPos(h.hs);
    if (static_cast<int64_t>(h.ms) + h.cs + h.vs > INT32_MAX || !in.AllocModMem(b)) return noMem;
    in.ReadBytes(b.mod, h.ms);
    in.ReadBytes(b.desc, h.ds);
    in.ReadBytes(b.mod + h.ms, h.cs);
    if (in.Eof()) return syntaxError;
    int32_t bits = (h.ms + h.ds + h.cs + 7) / 8;
    b.written = in.AllocScratch(bits);
    return b.written ? done : noMem;
}

// Gives the scratch memory back, and the module's memory when the load failed.
template <class E>
void ReleaseBlocks(E& in, Blocks& b, bool failed) {
    if (b.written) in.FreeScratch(b.written, (b.ms + b.ds + b.cs + 7) / 8);
    b.written = nullptr;
    if (failed && (b.mad || b.dad)) in.DeallocModMem(b);
    if (failed) b = Blocks{b.ms, b.ds, b.cs, b.vs, 0, 0, nullptr, nullptr, nullptr};
}

namespace detail {

// A location: the engine's address of its word, the module's address, and
// its index in the written map. False when the bytes [link, link + width)
// do not lie in the block the link names.
struct Place {
    uint8_t* at;
    uint32_t adr;
    int32_t bit;
};

inline bool PlaceOf(const Blocks& b, int32_t link, int32_t width, Place& p) {
    int64_t off;
    if (link > 0) {
        off = link;
        if (off + width > b.cs) return false;
        p = {b.mod + b.ms + off, b.mad + static_cast<uint32_t>(b.ms + off), static_cast<int32_t>(b.ms + b.ds + off)};
        return true;
    }
    off = -static_cast<int64_t>(link);
    if (off < b.ms) {
        if (off + width > b.ms) return false;
        p = {b.mod + off, b.mad + static_cast<uint32_t>(off), static_cast<int32_t>(off)};
        return true;
    }
    off -= b.ms;
    if (off + width > b.ds) return false;
    p = {b.desc + off, b.dad + static_cast<uint32_t>(off), static_cast<int32_t>(b.ms + off)};
    return true;
}

// Marks the width bytes at p as written; false when one of them was already.
inline bool Claim(const Blocks& b, const Place& p, int32_t width) {
    for (int32_t i = p.bit; i < p.bit + width; ++i)
        if (b.written[i >> 3] & (1 << (i & 7))) return false;
    for (int32_t i = p.bit; i < p.bit + width; ++i) b.written[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    return true;
}

inline uint32_t Load(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void Store(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The addends a list may give its target: within [0, span] for a block of
// the module (its end included) and 0 for an entry point (span 0); any
// for anySpan, an imported type or variable, whose extent the file does not
// say. An address made up from a target and a far addend is damage.
constexpr int32_t anySpan = -1;
inline bool AddendFits(int32_t span, int32_t addend) { return span == anySpan || (addend >= 0 && addend <= span); }

// Patches one chain that starts at link, for target adr and addend offset.
template <class E>
int32_t PatchChain(E& in, const Blocks& b, int32_t link, uint32_t adr, int32_t offset, int32_t span) {
    while (link != 0) {
        Place p;
        if (!PlaceOf(b, link, 4, p) || !Claim(b, p, 4)) return syntaxError;
        uint32_t word = Load(p.at);
        int32_t kind = abi::fixupKind(word), next = abi::fixupNext(word);
        uint32_t value;
        // Tables carry their addends in their words; every other kind takes the chain's.
        if (kind != abi::fixTable && kind != abi::fixTableEnd && !AddendFits(span, offset)) return syntaxError;
        switch (kind) {
            case abi::fixAbsolute: value = adr + static_cast<uint32_t>(offset); break;
            case abi::fixRelative: value = adr + static_cast<uint32_t>(offset) - p.adr - 4; break;
            case abi::fixIndirect:
                if (!in.ReadWord(adr + static_cast<uint32_t>(offset), value)) return syntaxError;
                break;
            case abi::fixTable:
            case abi::fixTableEnd:
                if (!AddendFits(span, next)) return syntaxError;
                value = adr + static_cast<uint32_t>(next);
                // A table of kind 103 words lies in the code block; a lone kind 104 word may lie anywhere.
                if (kind == abi::fixTable && link < 0) return syntaxError;
                next = kind == abi::fixTableEnd ? 0 : link + 4;
                break;
            case abi::fixIndirectPlus:
                if (!in.ReadWord(adr + 2, value)) return syntaxError;
                value += static_cast<uint32_t>(offset);
                break;
            case abi::fixSplit: {
                Place second;
                if (!PlaceOf(b, link, 8, second)) return syntaxError;
                second = {p.at + 4, p.adr + 4, p.bit + 4};
                if (!Claim(b, second, 4)) return syntaxError;
                uint32_t x = adr + static_cast<uint32_t>(offset);
                int32_t lo = static_cast<int16_t>(x & 0xFFFF);
                uint32_t hi = (x - static_cast<uint32_t>(lo)) >> 16;
                uint32_t following = Load(second.at);
                Store(second.at, (following & 0xFFFF0000u) | (static_cast<uint32_t>(lo) & 0xFFFF));
                value = (following & 0xFFFF) << 16 | (hi & 0xFFFF);
                break;
            }
            default: return syntaxError;
        }
        Store(p.at, value);
        link = next;
    }
    return done;
}

}  // namespace detail

// One fixup list: groups (first link, addend) ended by a link of 0, each
// chain patched for the target adr, whose addends span allows.
template <class E>
int32_t Fixup(E& in, const Blocks& b, uint32_t adr, int32_t span) {
    for (;;) {
        int32_t link, offset;
        if (!detail::RNum(in, link)) return syntaxError;
        if (link == 0) return in.Eof() ? syntaxError : done;
        if (!detail::RNum(in, offset)) return syntaxError;
        if (int32_t r = detail::PatchChain(in, b, link, adr, offset, span); r != done) return r;
    }
}

// The six lists, in file order: NewRec, NewArr, meta, descriptor, code and variable block.
template <class E>
int32_t FixupBlocks(E& in, const Blocks& b) {
    const struct {
        uint32_t adr;
        int32_t span;
    } targets[abi::codeFile::fixupListCount] = {{in.NewRecEntry(), 0},
                                                 {in.NewArrEntry(), 0},
                                                 {b.mad, b.ms},
                                                 {b.dad, b.ds},
                                                 {b.mad + static_cast<uint32_t>(b.ms), b.cs},
                                                 {b.mad + static_cast<uint32_t>(b.ms + b.cs), b.vs}};
    for (const auto& t : targets)
        if (int32_t r = Fixup(in, b, t.adr, t.span); r != done) return r;
    return done;
}

namespace detail {

// [adr, adr + size) lies in the module block or in the descriptor block.
inline bool InBlocks(const Blocks& b, uint32_t adr, int64_t size) {
    auto within = [&](uint32_t base, int64_t length) {
        return adr >= base && size >= 0 && static_cast<int64_t>(adr - base) + size <= length;
    };
    return within(b.mad, static_cast<int64_t>(b.ms) + b.cs + b.vs) || within(b.dad, b.ds);
}

// The engine's address of a module address inside the blocks.
inline uint8_t* HostOf(const Blocks& b, uint32_t adr) {
    if (adr >= b.mad && adr - b.mad < static_cast<uint32_t>(b.ms + b.cs + b.vs)) return b.mod + (adr - b.mad);
    return b.desc + (adr - b.dad);
}

// A 0-terminated string starts at adr and ends in the same block.
inline bool StringInBlocks(const Blocks& b, uint32_t adr) {
    if (!InBlocks(b, adr, 1)) return false;
    const uint8_t* p = HostOf(b, adr);
    const uint8_t* end = adr - b.dad < static_cast<uint32_t>(b.ds) && adr >= b.dad ? b.desc + b.ds : b.mod + b.ms + b.cs + b.vs;
    for (; p < end; ++p)
        if (*p == 0) return true;
    return false;
}

}  // namespace detail

namespace detail {

inline bool InRange(uint32_t adr, int64_t size, uint32_t base, int64_t length) {
    return adr >= base && size >= 0 && static_cast<int64_t>(adr - base) + size <= length;
}
inline bool InMeta(const Blocks& b, uint32_t adr, int64_t size) { return InRange(adr, size, b.mad, b.ms); }
inline bool InDescriptorBlock(const Blocks& b, uint32_t adr, int64_t size) { return InRange(adr, size, b.dad, b.ds); }
inline bool InCodeBlock(const Blocks& b, uint32_t adr, int64_t size) {
    return InRange(adr, size, b.mad + static_cast<uint32_t>(b.ms), b.cs);
}
inline bool InVariables(const Blocks& b, uint32_t adr, int64_t size) {
    return InRange(adr, size, b.mad + static_cast<uint32_t>(b.ms + b.cs), b.vs);
}

}  // namespace detail

// The module descriptor once the fixups are applied: everything the kernel
// and the meta lookup walk without further checks must lie where the
// format puts it. The blocks' addresses and sizes are exactly those of the
// module's memory (unloading decommits from refBlock to the end of data),
// the tables lie in the meta block, and every offset taken through
// procOrigin or varOrigin (exported procedures and variables, the pointer
// table) lands in the code or the variable block. The name is the header's.
inline int32_t CheckDescriptor(const Blocks& b, const Header& h) {
    using namespace detail;
    constexpr int32_t fixedPart = offsetof(abi::Module, name);
    if (b.ds < fixedPart + 1) return syntaxError;
    abi::Module m;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&m);
    for (int32_t i = 0; i < fixedPart; ++i) raw[i] = b.desc[i];
    bool sameName = false;
    for (int32_t i = 0; fixedPart + i < b.ds && i < nameLen; ++i) {
        if (b.desc[fixedPart + i] != h.name[i]) break;
        if (h.name[i] == 0) {
            sameName = true;
            break;
        }
    }
    const uint32_t code = b.mad + static_cast<uint32_t>(b.ms), data = code + static_cast<uint32_t>(b.cs);
    bool ok = sameName && m.importCount == h.importCount && m.refBlock.value == b.mad && m.code.value == code &&
              m.codeSize == b.cs && m.data.value == data && m.dataSize == b.vs && m.refSize >= 1 && m.refSize <= b.ms &&
              m.pointerCount >= 0 && InMeta(b, m.pointerTable.value, 4 * static_cast<int64_t>(m.pointerCount)) &&
              InMeta(b, m.importTable.value, 4 * static_cast<int64_t>(h.importCount)) && InMeta(b, m.exportDir.value, 4) &&
              InMeta(b, m.nameTable.value, 1) && StringInBlocks(b, m.nameTable.value) &&
              (m.term == 0 || InCodeBlock(b, m.term, 1));
    if (!ok || *HostOf(b, m.refBlock.value + static_cast<uint32_t>(m.refSize) - 1) != 0) return syntaxError;
    // A table entry names a global as an offset from varOrigin; it must be
    // one of the module's words. Interface-pointer globals follow, ended by -1.
    const uint8_t* pointers = HostOf(b, m.pointerTable.value);
    for (int32_t i = 0; i < m.pointerCount; ++i)
        if (!InVariables(b, m.varOrigin + Load(pointers + 4 * i), 4)) return syntaxError;
    if (m.flags & abi::moduleFlag::globalIPtrs)
        for (uint32_t at = m.pointerTable.value + 4 * static_cast<uint32_t>(m.pointerCount);; at += 4) {
            if (!InMeta(b, at, 4)) return syntaxError;
            int32_t off = static_cast<int32_t>(Load(HostOf(b, at)));
            if (off == -1) break;
            if (!InVariables(b, m.varOrigin + static_cast<uint32_t>(off), 4)) return syntaxError;
        }
    int32_t num = static_cast<int32_t>(Load(HostOf(b, m.exportDir.value)));
    if (num < 0 || num > abi::maxDirectoryEntries || !InMeta(b, m.exportDir.value, 4 + 16 * static_cast<int64_t>(num)))
        return syntaxError;
    const uint8_t* entries = HostOf(b, m.exportDir.value) + 4;
    for (int32_t i = 0; i < num; ++i) {
        const uint8_t* e = entries + 16 * i;
        uint32_t id = Load(e + offsetof(abi::ObjDesc, id)), offset = Load(e + offsetof(abi::ObjDesc, offset));
        if (!StringInBlocks(b, m.nameTable.value + (id >> 8))) return syntaxError;
        if (abi::objMode(id) == abi::Mode::procedure && !InCodeBlock(b, m.procOrigin + offset, 1)) return syntaxError;
        if (abi::objMode(id) == abi::Mode::variable && !InVariables(b, m.varOrigin + offset, 1)) return syntaxError;
    }
    return done;
}

// Binds the import sections, in header order, and fills the descriptor's
// import array. A failure says which import and object it was.
template <class E>
void BindImports(E& in, const Blocks& b, int32_t importCount, Failure& f) {
    const abi::Module* m = reinterpret_cast<const abi::Module*>(b.desc);
    uint8_t* importTable = detail::HostOf(b, m->importTable.value);
    Name16 name;
    char bytes[nameLen];
    for (int32_t i = 0; i < importCount && f.res == done; ++i) {
        bool dll = in.IsDll(i);
        auto record = [&](int32_t r) {
            f.res = r;
            f.import = i;
            detail::CopyName(name, f.object);
        };
        // Damage is the importer's, not the import's.
        auto damaged = [&] {
            f.res = syntaxError;
            f.import = -1;
            f.object[0] = 0;
        };
        for (;;) {
            int32_t mode, fp, opt = 0;
            if (!detail::RNum(in, mode)) return damaged();
            if (mode == 0) break;
            if (mode < static_cast<int32_t>(abi::Mode::constant) || mode > static_cast<int32_t>(abi::Mode::procedure)) return damaged();
            detail::RName(in, name);
            detail::Narrow(name, bytes);
            if (!detail::RNum(in, fp)) return damaged();
            bool type = mode == static_cast<int32_t>(abi::Mode::type);
            if (type && !detail::RNum(in, opt)) return damaged();
            // An entry cut off by the end of the file names nothing to look for.
            if (in.Eof()) return damaged();
            if (dll) {
                // A constant of a DLL only names itself; it binds nothing.
                if (mode == static_cast<int32_t>(abi::Mode::constant)) continue;
                if (type) {
                    int32_t empty;
                    if (!detail::RNum(in, empty) || in.Eof()) return damaged();
                    if (empty != 0) return record(objNotFound);
                    continue;
                }
                uint32_t a = in.ThisDllObj(i, mode, fp, bytes);
                if (a == 0) return record(objNotFound);
                if (Fixup(in, b, a, 0) != done) return damaged();
                continue;
            }
            Found found;
            if (!in.ThisObject(i, mode, bytes, fp, found) || abi::objMode(found.obj.id) != static_cast<abi::Mode>(mode)) {
                if (bytes[0] != 0) return record(objNotFound);
                record(anonymousMissing);
                if (mode != static_cast<int32_t>(abi::Mode::constant))
                    if (Fixup(in, b, 0, detail::anySpan) != done) return damaged();
                continue;
            }
            int32_t ofp = found.obj.fprint;
            uint32_t target = 0;
            switch (static_cast<abi::Mode>(mode)) {
                case abi::Mode::type:
                    if (opt & abi::codeFile::optSecondFingerprint) ofp = found.obj.offset;
                    if (opt > 1 && abi::objVisibility(found.obj.id) != abi::Visibility::exported) return record(objNotFound);
                    target = found.obj.typ;
                    break;
                case abi::Mode::variable: target = found.varOrigin + static_cast<uint32_t>(found.obj.offset); break;
                case abi::Mode::procedure: target = found.procOrigin + static_cast<uint32_t>(found.obj.offset); break;
                default: break;
            }
            // A procedure is entered at its start; a type or variable may be reached inside.
            if (mode != static_cast<int32_t>(abi::Mode::constant))
                if (Fixup(in, b, target, mode == static_cast<int32_t>(abi::Mode::procedure) ? 0 : detail::anySpan) != done) return damaged();
            if (ofp != fp) return record(illegalFPrint);
        }
        if (in.Eof()) return damaged();
        if (f.res == done) detail::Store(importTable + 4 * i, in.ImportedModule(i));
    }
}

}  // namespace vt::loader
