// Module StdLoader: the standard loader of code files. Its body installs
// the loader hook and loads Init; from then on Kernel.ThisMod of a module
// that is not registered ends up in Hook.ThisMod, which finds the module's
// code file, loads its imports first (a chain of ModSpecs through link
// finds cycles), binds the file through the engine (link_engine.h) and
// hands the descriptor to Kernel.RegisterMod, which runs the body.
//
// Every entry comes through Kernel.ThisMod, which holds moduleCS for the
// whole call: the globals serve one load at a time, and the loads of
// imports run in the same thread.
#include <windows.h>
#include <type_traits>

#include "StdLoader_decl.h"
#include "boot/linked_module.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/word_readable.h"
#include "loader/code_files.h"
#include "loader/link.h"
// After the Kernel's declarations, whose result codes it names.
#include "include/veltrane/loader_failure.h"

namespace vt::loader {

namespace decl = vt::decl::StdLoader;
using abi::Module;

struct ModSpecRec {
    ModSpecRec* next;  // next import of the same importer
    ModSpecRec* link;  // the module whose import caused this load
    ModSpecRec* imp;   // first import
    Name16 name;
    CodeFile file;
    Module* mod;
    int32_t hs, ms, ds, cs, vs;
    uint32_t mad, dad;
};
using ModSpec = ModSpecRec*;

static_assert(sizeof(ModSpecRec) == decl::ModSpec_rec_size);
static_assert(offsetof(ModSpecRec, next) == decl::ModSpec_rec_next && offsetof(ModSpecRec, link) == decl::ModSpec_rec_link);
static_assert(offsetof(ModSpecRec, imp) == decl::ModSpec_rec_imp && offsetof(ModSpecRec, name) == decl::ModSpec_rec_name);
static_assert(offsetof(ModSpecRec, file) == decl::ModSpec_rec_file && offsetof(ModSpecRec, mod) == decl::ModSpec_rec_mod);
static_assert(offsetof(ModSpecRec, hs) == decl::ModSpec_rec_hs && offsetof(ModSpecRec, vs) == decl::ModSpec_rec_vs);
static_assert(offsetof(ModSpecRec, mad) == decl::ModSpec_rec_mad && offsetof(ModSpecRec, dad) == decl::ModSpec_rec_dad);

}  // namespace vt::loader

extern "C" {
int32_t StdLoader_res;
vt::loader::Name16 StdLoader_importing, StdLoader_imported, StdLoader_object;
vt::abi::Module* StdLoader_m;
vt::abi::files::Reader* StdLoader_inp;
vt::loader::ModSpec StdLoader_loading;
}

namespace vt::loader {

namespace {

int32_t& res = StdLoader_res;

// Copies t, of 16-bit or 8-bit characters, behind the end of s; what does
// not fit is cut, and s always ends in a 0.
template <class Char>
void Append(char16_t* s, const Char* t) {
    int i = 0;
    while (i < nameLen - 1 && s[i]) ++i;
    for (; i < nameLen - 1 && *t; ++i, ++t) s[i] = static_cast<std::make_unsigned_t<Char>>(*t);
    s[i] = 0;
}

void Copy(char16_t* s, const char16_t* t) {
    s[0] = 0;
    Append(s, t);
}

void Narrow(const char16_t* from, char* to) {
    int i = 0;
    for (; from[i]; ++i) to[i] = static_cast<char>(from[i]);
    to[i] = 0;
}

void Error(int32_t r, ModSpec impd, ModSpec impg) {
    res = r;
    Copy(StdLoader_imported, impd->name);
    if (impg) Copy(StdLoader_importing, impg->name);
}

ModSpec NewModSpec(const char16_t* name) {
    auto s = reinterpret_cast<ModSpec>(Kernel_NewRec(reinterpret_cast<int32_t>(&StdLoader_ModSpec_rec_desc)));
    if (s) Copy(s->name, name);
    return s;
}

Module* ThisLoadedMod(const char16_t* name) {
    char bytes[nameLen];
    Narrow(name, bytes);
    return Kernel_ThisLoadedMod(bytes, nameLen);
}

// The engine's environment in the image: the reader on the code file, the
// kernel's module memory and meta lookup, and the imports of mod in order.
class ImageEnv {
public:
    explicit ImageEnv(ModSpec mod) : first_(mod->imp), at_(mod->imp) {}

    uint8_t ReadByte() { return inp::ReadByte(); }
    void ReadBytes(uint8_t* to, int32_t n) { inp::ReadBytes(to, n); }
    void SetPos(int32_t pos) { inp::SetPos(pos); }
    bool Eof() const { return inp::Eof(); }

    bool AllocModMem(Blocks& b) {
        int32_t d, m;
        Kernel_AllocModMem(b.ds, b.ms + b.cs + b.vs, &d, &m);
        if (!d || !m) return false;
        b.dad = static_cast<uint32_t>(d), b.mad = static_cast<uint32_t>(m);
        b.desc = reinterpret_cast<uint8_t*>(b.dad), b.mod = reinterpret_cast<uint8_t*>(b.mad);
        return true;
    }
    void DeallocModMem(Blocks& b) {
        Kernel_DeallocModMem(b.ds, b.ms + b.cs + b.vs, static_cast<int32_t>(b.dad), static_cast<int32_t>(b.mad));
    }
    uint8_t* AllocScratch(int32_t n) { return static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)); }
    void FreeScratch(uint8_t* p, int32_t) { VirtualFree(p, 0, MEM_RELEASE); }

    // Asked of the memory manager, so that no read of a fixup can fault.
    bool ReadWord(uint32_t adr, uint32_t& w) {
        if (!kernel::WordReadable(adr)) return false;
        w = *reinterpret_cast<const uint32_t*>(adr);
        return true;
    }
    uint32_t NewRecEntry() const { return reinterpret_cast<uint32_t>(&Kernel_NewRec); }
    uint32_t NewArrEntry() const { return reinterpret_cast<uint32_t>(&Kernel_NewArr); }

    bool IsDll(int32_t i) { return !Import(i)->mod; }
    bool ThisObject(int32_t i, int32_t, const char* name, int32_t fprint, Found& f) {
        Module* m = Import(i)->mod;
        const abi::ObjDesc* o = name[0] ? Kernel_ThisObject(m, name, nameLen) : Kernel_ThisDesc(m, fprint);
        if (!o) return false;
        f = {*o, m->varOrigin, m->procOrigin};
        return true;
    }
    uint32_t ThisDllObj(int32_t i, int32_t mode, int32_t fprint, const char* name) {
        char dll[nameLen];
        Narrow(Import(i)->name, dll);
        return static_cast<uint32_t>(Kernel_ThisDllObj(mode, fprint, dll, nameLen, const_cast<char*>(name), nameLen));
    }
    uint32_t ImportedModule(int32_t i) { return reinterpret_cast<uint32_t>(Import(i)->mod); }

    // A type of a registered module that this one imports: in its export directory.
    bool ImportedType(uint32_t adr) {
        for (ModSpec i = first_; i; i = i->next) {
            if (!i->mod) continue;
            const abi::Directory* d = i->mod->exportDir.get();
            for (int32_t k = 0; k < d->num; ++k)
                if (abi::objMode(d->obj[k].id) == abi::Mode::type && d->obj[k].typ == adr) return true;
        }
        return false;
    }
    uint32_t DetailRecord() const { return reinterpret_cast<uint32_t>(&Kernel_Detail_rec_desc); }

    // The engine asks for the imports in order, each as often as it needs.
    ModSpec Import(int32_t i) {
        while (index_ < i) at_ = at_->next, ++index_;
        return at_;
    }

private:
    ModSpec first_;
    ModSpec at_;
    int32_t index_ = 0;
};

void ReadHeader(ModSpec mod) {
    mod->file = ThisObjFile(mod->name);
    if (!mod->file && mod->link) {
        // Out of file handles: the importer's file is opened again by its ReadModule.
        CloseFile(mod->link->file);
        mod->link->file = nullptr;
        mod->file = ThisObjFile(mod->name);
    }
    if (!mod->file) return Error(fileNotFound, mod, mod->link);
    if (!inp::Open(mod->file)) return Error(noMem, mod, mod->link);
    Header h;
    ModSpec* last = &mod->imp;
    ImageEnv env(mod);
    int32_t r = loader::ReadHeader(env, h, [&](int32_t, const char16_t* name) {
        *last = NewModSpec(name);
        if (!*last) return false;
        last = &(*last)->next;
        return true;
    });
    if (r == done && !SameName(h.name, mod->name)) r = fileNotFound;
    if (r != done) return Error(r, mod, mod->link);
    mod->hs = h.hs, mod->ms = h.ms, mod->ds = h.ds, mod->cs = h.cs, mod->vs = h.vs;
}

int32_t ImportCount(ModSpec mod) {
    int32_t n = 0;
    for (ModSpec i = mod->imp; i; i = i->next) ++n;
    return n;
}

void ReadModule(ModSpec mod) {
    if (!mod->file) mod->file = ThisObjFile(mod->name);
    if (!mod->file) return Error(fileNotFound, mod, mod->link);
    if (!inp::Open(mod->file)) {
        CloseFile(mod->file);
        mod->file = nullptr;
        return Error(noMem, mod, mod->link);
    }
    Header h{mod->hs, mod->ms, mod->ds, mod->cs, mod->vs, ImportCount(mod), {}};
    Copy(h.name, mod->name);
    ImageEnv env(mod);
    Blocks b;
    Failure f;
    f.res = ReadBlocks(env, h, b);
    if (f.res == done) Link(env, h, b, f);
    if (f.res != done) {
        if (f.import >= 0) {
            Error(f.res, env.Import(f.import), mod);
            Copy(StdLoader_object, f.object);
        } else {
            Error(f.res, mod, mod->link);
        }
    }
    ReleaseBlocks(env, b, f.res != done);
    mod->mad = b.mad, mod->dad = b.dad;
    mod->mod = reinterpret_cast<Module*>(b.desc);
    CloseFile(mod->file);
    mod->file = nullptr;
}

void LoadMod(ModSpec mod) {
    StdLoader_importing[0] = StdLoader_imported[0] = StdLoader_object[0] = 0;
    ModSpec i = mod;
    while (i->link && !SameName(i->link->name, mod->name)) i = i->link;
    if (!i->link) ReadHeader(mod);
    else Error(cyclicImport, i, i->link);
    for (ModSpec imp = mod->imp; imp && res == done; imp = imp->next) {
        if (SameName(imp->name, u"$$")) Copy(imp->name, u"Kernel");
        if (imp->name[0] == abi::codeFile::dllPrefix) {
            Copy(imp->name, imp->name + 1);
            char dll[nameLen];
            Narrow(imp->name, dll);
            bool ok;
            Kernel_LoadDll(dll, nameLen, &ok);
            if (!ok) Error(fileNotFound, imp, nullptr);
        } else {
            imp->mod = ThisLoadedMod(imp->name);
            if (!imp->mod) {
                imp->link = mod;
                LoadMod(imp);
            }
        }
    }
    if (res == done) {
        // The body of an import may have loaded this module meanwhile.
        mod->mod = ThisLoadedMod(mod->name);
        if (!mod->mod) {
            ReadModule(mod);
            if (res == done) {
                Kernel_RegisterMod(mod->mod);
                res = done;
            }
        }
    }
    CloseFile(mod->file);
    mod->file = nullptr;
    if (res == anonymousMissing) {
        res = objNotFound;
        Copy(StdLoader_object, u"<TypeDesc>");
    }
    if (StdLoader_object[0]) {
        Append(StdLoader_imported, u".");
        Append(StdLoader_imported, StdLoader_object);
        StdLoader_object[0] = 0;
    }
}

}  // namespace

extern "C" Module* __stdcall StdLoader_Hook_ThisMod(abi::LoaderResult* h, const char* name, int32_t nameLength) {
    res = done;
    Module* m = Kernel_ThisLoadedMod(name, nameLength);
    if (!m) {
        int32_t n = 0;
        while (n < nameLength && name[n]) ++n;
        if (n >= nameLen) kernel::Trap<kernel::trap::stringTooLong>();
        Name16 wide;
        for (int32_t i = 0; i <= n; ++i) wide[i] = static_cast<uint8_t>(i < n ? name[i] : 0);
        ModSpec spec = NewModSpec(wide);
        if (spec) {
            ModSpec outer = StdLoader_loading;
            spec->next = outer;
            StdLoader_loading = spec;
            LoadMod(spec);
            StdLoader_loading = outer;
            m = spec->mod;
            inp::Drop();
        } else {
            Copy(StdLoader_imported, wide);
            res = noMem;
        }
    }
    h->res = res;
    Copy(h->importing, StdLoader_importing);
    Copy(h->imported, StdLoader_imported);
    Copy(h->object, StdLoader_object);
    return m;
}

}  // namespace vt::loader

using namespace vt::loader;

VT_MODULE_BODY(StdLoader) {
    auto hook = reinterpret_cast<vt::abi::LoaderResult*>(Kernel_NewRec(reinterpret_cast<int32_t>(&StdLoader_Hook_rec_desc)));
    if (!hook) Kernel_FatalError(noMem, u"StdLoader: not enough memory", nameLen);
    Kernel_SetLoaderHook(hook);
    StdLoader_m = Kernel_ThisMod(u"Init", 5);
    if (StdLoader_res != done) {
        Append(StdLoader_imported, VtLoaderFailureText(StdLoader_res));
        if (VtLoaderFailureNamesImporter(StdLoader_res)) {
            Append(StdLoader_imported, VT_LOADER_IMPORTED_FROM);
            Append(StdLoader_imported, StdLoader_importing);
            Append(StdLoader_imported, u")");
        }
        Kernel_FatalError(StdLoader_res, StdLoader_imported, nameLen);
    }
}
