// The loader engine's environment on the host: the code file in a memory
// buffer, the module's blocks in host memory at fixed module addresses,
// and imported modules made of a table of objects. The host tests and the
// fuzzer bind code files through it; the address sanitizer sees every byte
// the engine touches.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "loader/link.h"

namespace vt::loader::test {

constexpr uint32_t descBase = 0x10000000, modBase = 0x20000000, foreignBase = 0x30000000;
constexpr uint32_t newRecEntry = 0x00401000, newArrEntry = 0x00402000, detailRecord = 0x00403000;
constexpr int64_t memoryLimit = 64 << 20;

struct FakeModule {
    bool dll = false;
    // name -> entry; a missing name is not exported. With echo set every
    // name is found as an object of the mode and fingerprint asked for.
    std::map<std::string, abi::ObjDesc> objects;
    bool echo = false;
    uint32_t varOrigin = 0x50000000, procOrigin = 0x60000000;
    uint32_t descriptor = 0x70000000;  // what goes into the import array
    std::map<std::string, uint32_t> dllProcs;
};

class MemoryEnv {
public:
    explicit MemoryEnv(std::vector<uint8_t> file) : foreign(4096), file_(std::move(file)) {}

    // The source.
    uint8_t ReadByte() {
        if (pos_ >= file_.size()) {
            eof_ = true;
            return 0;
        }
        return file_[pos_++];
    }
    void ReadBytes(uint8_t* to, int32_t n) {
        for (int32_t i = 0; i < n; ++i) to[i] = ReadByte();
    }
    void SetPos(int32_t pos) { pos_ = static_cast<size_t>(pos); }
    bool Eof() const { return eof_; }

    // Memory.
    // Like the platform's, this memory runs out: beyond memoryLimit bytes.
    bool AllocModMem(Blocks& b) {
        if (failAlloc || static_cast<int64_t>(b.ms) + b.cs + b.vs + b.ds > memoryLimit) return false;
        desc.assign(static_cast<size_t>(b.ds), 0);
        mod.assign(static_cast<size_t>(b.ms) + b.cs + b.vs, 0);
        b.dad = descBase;
        b.mad = modBase;
        b.desc = desc.data();
        b.mod = mod.data();
        allocated = true;
        return true;
    }
    void DeallocModMem(Blocks&) {
        allocated = false;
        desc.clear();
        mod.clear();
    }
    uint8_t* AllocScratch(int32_t n) {
        scratch.assign(static_cast<size_t>(n) + 1, 0);
        return scratch.data();
    }
    void FreeScratch(uint8_t*, int32_t) { scratch.clear(); }
    // Words of the blocks and of the foreign area at foreignBase are readable.
    bool ReadWord(uint32_t adr, uint32_t& w) {
        auto from = [&](const std::vector<uint8_t>& v, uint32_t base) {
            if (adr < base || adr - base > v.size() || v.size() - (adr - base) < 4) return false;
            std::memcpy(&w, v.data() + (adr - base), 4);
            return true;
        };
        return from(desc, descBase) || from(mod, modBase) || from(foreign, foreignBase);
    }
    uint32_t NewRecEntry() const { return newRecEntry; }
    uint32_t NewArrEntry() const { return newArrEntry; }

    // Imports, by index in the header's import list.
    bool IsDll(int32_t imp) { return imports.at(static_cast<size_t>(imp)).dll; }
    bool ThisObject(int32_t imp, int32_t mode, const char* name, int32_t fprint, Found& f) {
        FakeModule& m = imports.at(static_cast<size_t>(imp));
        f.varOrigin = m.varOrigin;
        f.procOrigin = m.procOrigin;
        if (m.echo) {
            f.obj = {fprint, fprint, 4u << 4 | static_cast<uint32_t>(mode), foreignBase};
            return true;
        }
        std::string key = *name ? name : "#" + std::to_string(fprint);
        auto it = m.objects.find(key);
        if (it == m.objects.end()) return false;
        f.obj = it->second;
        return true;
    }
    uint32_t ThisDllObj(int32_t imp, int32_t mode, int32_t, const char* name) {
        FakeModule& m = imports.at(static_cast<size_t>(imp));
        if (mode != static_cast<int32_t>(abi::Mode::procedure)) return 0;
        if (m.echo) return 0x7C000000;
        auto it = m.dllProcs.find(name);
        return it == m.dllProcs.end() ? 0 : it->second;
    }
    // The types the fake imports export: those of their objects, and the
    // foreign area's first word for echoing ones.
    bool ImportedType(uint32_t adr) {
        for (const FakeModule& m : imports) {
            if (m.dll) continue;
            if (m.echo && adr == foreignBase) return true;
            for (const auto& [name, o] : m.objects)
                if (abi::objMode(o.id) == abi::Mode::type && o.typ == adr) return true;
        }
        return false;
    }
    uint32_t DetailRecord() const { return detailRecord; }

    uint32_t ImportedModule(int32_t imp) {
        const FakeModule& m = imports.at(static_cast<size_t>(imp));
        return m.dll ? 0 : m.descriptor;
    }

    std::vector<FakeModule> imports;
    std::vector<uint8_t> desc, mod, scratch;
    std::vector<uint8_t> foreign;
    bool failAlloc = false;
    bool allocated = false;

private:
    std::vector<uint8_t> file_;
    size_t pos_ = 0;
    bool eof_ = false;
};

// Everything the loader does with one code file, as far as the engine goes:
// header, blocks, the six lists, the descriptor check and the imports. The
// imports are made by makeImport(name) as the header names them.
template <class MakeImport>
Failure LoadAll(MemoryEnv& env, Header& h, MakeImport&& makeImport) {
    Failure f;
    f.res = ReadHeader(env, h, [&](int32_t, const char16_t* name) {
        std::string s;
        for (; *name; ++name) s += static_cast<char>(*name);
        env.imports.push_back(makeImport(s));
        return true;
    });
    if (f.res != done) return f;
    Blocks b;
    f.res = ReadBlocks(env, h, b);
    if (f.res == done) Link(env, h, b, f);
    ReleaseBlocks(env, b, f.res != done);
    return f;
}

}  // namespace vt::loader::test
