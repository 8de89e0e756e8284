/*
 * Links the objects of one module, and the archive members they need, into the bytes of a code
 * file and a symbol file. Linker::run() reads declarations and objects, gathers DLL names, places
 * sections and common symbols in the code or variable block, builds the module's tables, and turns
 * relocations into patched words or fixup chains. Each symbol referred to becomes a Target, from
 * which bind() decides what to write. The steps share their state in members and depend on this
 * order, since later ones read what earlier ones filled in. linkModule() passes declaration and
 * COFF errors on as LinkError.
 */
#include "module_linker.h"
#include "link_cures.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "abi/code_file.h"
#include "abi/compressed.h"
#include "abi/directory.h"
#include "abi/type.h"
#include "archive.h"
#include "code_file_reader.h"
#include "coff.h"
#include "debug_positions.h"
#include "declarations.h"
#include "module_tables.h"
#include "words.h"

namespace vt::sdk {

namespace {

using abi::Mode;
using abi::codeFile::Block;

// The i386 COFF relocation types: one that asks for no patch, a 32-bit address, and a 32-bit
// distance from the end of the patched field.
constexpr uint16_t relAbsolute = 0, relDir32 = 6, relRel32 = 0x14;
constexpr uint32_t sectionWrite = 0x80000000u;
// Sizes written into a code file's header are signed words.
constexpr uint64_t maxBlockSize = INT32_MAX;

// A position in the linked module, counted from the start of its block and no longer from an
// object's section.
struct Place {
    Block block;
    uint32_t offset;
};

// One object entry of an import section.
struct ImportObject {
    // Modules come first in that list and DLLs after them, as findDlls() builds it.
    size_t import;  // index in the header's import list
    Mode mode;
    std::string name;
    int32_t fprint = 0;
    int32_t opt = 0;
};

// What a symbol stands for.
struct Target {
    // A place is known within this module and an absolute value needs no fixup. The other three
    // are known only when the module is loaded and end up in fixup lists.
    enum class Kind { place, absolute, newRec, newArr, import } kind = Kind::place;
    Place place{Block::code, 0};
    uint32_t value = 0;     // absolute
    size_t object = 0;      // import: index in Linker::imported_
    // 0 means that the relocation decides between relative and absolute.
    int32_t fixupKind = 0;  // import: a kind other than the relocation's (inherited method slots)
    int32_t addend = 0;
};

struct Relocation {
    Place at;
    uint16_t type;
    Target target;
    // The word found in the section at the relocated location, since i386 COFF keeps the addend
    // there; 0 for the module's tables.
    int32_t addend;
    std::string where;   // file, section and offset
    std::string symbol;  // the symbol referred to
};

// A chain of one fixup list: every location patched with the same kind and offset.
struct ChainKey {
    // Both values hold for a whole chain, so locations that differ in either need chains of their
    // own. Two calls to one import with addend 0 share a chain; a reference to the same import
    // plus 4 starts another.
    int32_t kind, offset;
    bool operator<(const ChainKey& o) const { return kind != o.kind ? kind < o.kind : offset < o.offset; }
};
using FixupList = std::map<ChainKey, std::vector<Place>>;

// A discarded section gets no place. Symbols in it then have none either, and definedTarget()
// refuses a relocation that needs one.
bool discarded(const CoffSection& s) {
    // These are prefixes: rfind with position 0 matches at the start alone, so ".debug" covers
    // ".debug_info" as well.
    for (const char* p : {".debug", ".drectve", ".eh_frame", ".rdata$zzz", ".note", ".stab"})
        if (s.name.rfind(p, 0) == 0) return true;
    return s.characteristics & 0xA00;  // information or removed at link time
}

// Such sections hold tables that a C runtime walks at start-up or thread data that it sets up.
// layOut() refuses them, since dropping them would silently lose initialisation.
bool runsAtStartUp(const CoffSection& s) {
    for (const char* p : {".ctors", ".dtors", ".CRT", ".tls", ".init_array", ".fini_array"})
        if (s.name.rfind(p, 0) == 0) return true;
    return false;
}

// The blocks of a loaded module lie at no boundary above 16 bytes, so no
// section is aligned beyond that.
uint32_t alignmentOf(const CoffSection& s) {
    // Bits 20 to 23 hold n for an alignment of 2 to the power n - 1: 3 gives 4 bytes and 5 gives
    // 16. Larger values are cut to 16, and 0, which states no alignment, gets 16 too.
    uint32_t a = s.characteristics >> 20 & 15;
    return a && a < 5 ? 1u << (a - 1) : 16;
}

// alignUp(13, 4) is 16 / 4 * 4 = 16, and 16 stays 16. The alignment must not be 0.
uint64_t alignUp(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

void putName(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Made for a single run. The members start empty and are filled step by step, so run() must not be
// called twice on one object.
class Linker {
public:
    explicit Linker(const LinkInput& in) : in_(in) {}

    LinkOutput run() {
        readInterfaces();
        readObjects();
        findDlls();
        layOut();
        // Comes after layOut(), because the callback answers with the places that sections got
        // there.
        addDebugInformation(objects_, [this](size_t o, int s) { return codePlace(o, s); }, code_.bytes, code_);
        buildTables();
        bindRelocations();
        LinkOutput out;
        out.moduleName = self().name;
        // Finishing the file changes the blocks, as the fixup chains are threaded through their
        // bytes, so this follows the binding of all relocations.
        out.codeFile = codeFile();
        out.symbolFile = writeSymbolFile(u_, self());
        return out;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw LinkError(what); }

    // Looked up by name on each call, so it works only once readInterfaces() has set name_ and
    // added the module.
    const ModuleDecl& self() const { return u_.module(name_); }

    void readInterfaces() {
        ModuleDecl m = readDeclarations(in_.declarations);
        // Copied before m is moved into the universe, where its name could no longer be read from
        // m.
        name_ = m.name;
        u_.add(std::move(m));
        addSymbolFiles(u_, in_.symbolDirs);
        u_.resolve();
    }

    // Decides which definition of a name counts. A common symbol gives way to a real definition in
    // either order, the larger of two commons wins, and a further COMDAT definition leaves the
    // first in force. With commons of 4 and 16 bytes, 16 bytes are reserved. Any other second
    // definition is an error naming both files.
    void define(size_t obj, const CoffSymbol& s) {
        auto [it, fresh] = defined_.emplace(s.name, std::make_pair(obj, &s));
        if (!fresh) {
            const CoffSymbol& other = *it->second.second;
            bool bothCommon = s.section == 0 && other.section == 0;
            if (bothCommon) {
                // The value of a common symbol is its size, so the largest request covers every
                // object that shares it.
                if (s.value > other.value) it->second = {obj, &s};
            } else if (other.section == 0) {
                it->second = {obj, &s};  // a definition beats a common symbol
            } else if (s.section != 0 && !isComdatSymbol(obj, s)) {
                fail(objects_[obj].path + ": " + s.name + " is defined twice (also in " + objects_[it->second.first].path + ")");
            }
        }
    }

    bool isComdatSymbol(size_t obj, const CoffSymbol& s) const {
        // COFF counts sections from 1; 0 stands for undefined or common and -1 for absolute,
        // neither of which may be used as an index.
        return s.section > 0 && objects_[obj].sections[s.section - 1].isComdat();
    }

    void addObject(CoffObject o) {
        // The object moves into the deque before its symbols are entered, because defined_ keeps
        // pointers to them. Adding to the end of a deque leaves existing elements where they are.
        objects_.push_back(std::move(o));
        size_t i = objects_.size() - 1;
        for (const CoffSymbol& s : objects_[i].symbols)
            if (s.isExternal() && (s.section > 0 || s.section == -1 || (s.section == 0 && s.value > 0))) define(i, s);
    }

    void readObjects() {
        // layOut() names the first object in a message and relies on there being one.
        if (in_.objects.empty()) fail(in_.declarations + ": no objects to link");
        for (const std::string& p : in_.objects) addObject(readCoff(p));
        std::vector<Archive> archives;
        for (const std::string& p : in_.archives) archives.push_back(Archive::read(p));
        // Members may need further members; each member is linked in once.
        std::set<std::pair<size_t, size_t>> pulled;
        // Repeats until a round adds no member. A new member can leave symbols undefined that an
        // archive searched earlier supplies, so the order of the archives does not decide whether
        // a link succeeds.
        for (bool more = true; more;) {
            more = false;
            for (const std::string& s : undefinedSymbols()) {
                if (defined_.count(s)) continue;  // a member pulled for another symbol defines it
                // The first archive on the command line that lists the symbol supplies it; the
                // later ones are not asked.
                for (size_t a = 0; a < archives.size(); ++a) {
                    std::optional<size_t> at = archives[a].memberOf(s);
                    if (!at) continue;
                    // A member already linked in does not count as progress. If an archive lists a
                    // symbol that its member does not define, the loop still ends and the symbol
                    // stays undefined.
                    if (pulled.insert({a, *at}).second) {
                        addObject(archives[a].member(*at, s));
                        more = true;
                    }
                    break;
                }
            }
        }
    }

    // Each undefined symbol once, in the order the objects use them.
    std::vector<std::string> undefinedSymbols() const {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const CoffObject& o : objects_)
            for (const CoffSymbol& s : o.symbols)
                if (s.isExternal() && s.section == 0 && s.value == 0 && !defined_.count(s.name) && seen.insert(s.name).second)
                    out.push_back(s.name);
        return out;
    }

    // Finds a file to blame in an error message: the first object that refers to the symbol, or
    // else the declaration list.
    std::string userOf(const std::string& symbol) const {
        for (const CoffObject& o : objects_)
            for (const CoffSymbol& s : o.symbols)
                if (s.name == symbol && s.section == 0) return o.path;
        return in_.declarations;
    }

    // Takes each DLL once, in the order of first use. Undefined symbols of other shapes are passed
    // over here and are judged when a relocation needs them.
    void findDlls() {
        for (const std::string& s : undefinedSymbols()) {
            if (s.rfind("_$", 0) != 0) continue;
            size_t end = s.find('$', 2);
            // Refuses a missing second "$", an empty DLL name and an empty procedure name, so the
            // parts cut out below are not empty.
            if (end == std::string::npos || end == 2 || end + 1 == s.size())
                fail(userOf(s) + ": undefined symbol " + s + " is no DLL procedure, which is _$DLL$Name");
            // From "_$USER32$MessageBoxA@16" this keeps "$USER32". The leading "$" stays and sets
            // DLLs apart from modules in the import list.
            std::string dll = s.substr(1, end - 1);
            if (std::find(dlls_.begin(), dlls_.end(), dll) == dlls_.end()) dlls_.push_back(dll);
        }
        // The order matters: undefined() and importOf() use the position in imports as a module's
        // index, and DLLs count on from imports.size().
        for (const std::string& i : self().imports) importNames_.push_back(i);
        importNames_.insert(importNames_.end(), dlls_.begin(), dlls_.end());
    }

    // Sections into the code block (body first, code, constants, initialised
    // data) and the variable block (uninitialised data, common symbols).
    void layOut() {
        std::string body = stdcallSymbol(name_ + "_Body", 0);
        auto b = defined_.find(body);
        // A common symbol has section 0 and an absolute one -1; neither can be the body, and
        // neither could index the sections below.
        if (b == defined_.end() || b->second.second->section <= 0)
            fail(in_.objects.front() + ": no body " + body + " (declare it with VT_MODULE_BODY(" + name_ + "))");
        const auto& [bodyObj, bodySym] = b->second;
        // The body's section is placed at offset 0 of the code block, so a value of 0 puts the
        // body itself at the very start.
        if (!objects_[bodyObj].sections[bodySym->section - 1].isCode() || bodySym->value != 0)
            fail(objects_[bodyObj].path + ": the body " + body + " must begin its code section");

        placement_.resize(objects_.size());
        std::map<std::string, Place> comdats;
        // Gives one section the next aligned offset in its block, advances that block's size and,
        // for the code block, appends the contents. The inner vector of placement_ must already
        // have its full length.
        auto place = [&](size_t o, size_t s, Block block, uint64_t& size) {
            const CoffSection& sec = objects_[o].sections[s];
            if (block == Block::code && sec.data.size() != sec.size)
                fail(objects_[o].path + ": section " + sec.name + " has " + std::to_string(sec.size) + " bytes but no contents in the file");
            // One copy of a COMDAT section serves every object that has it.
            if (sec.isComdat()) {
                // Copies are matched by section name. A later copy takes the place of the first
                // without adding bytes, and its entry in duplicates_ keeps its relocations and
                // debug information from being applied to the shared copy again.
                if (auto it = comdats.find(sec.name); it != comdats.end()) {
                    placement_[o][s] = it->second;
                    duplicates_.insert({o, s});
                    return;
                }
            }
            size = alignUp(size, alignmentOf(sec));
            // The sum is formed in 64 bits, so a huge section size cannot wrap around and pass the
            // test.
            if (size + sec.size > maxBlockSize)
                fail(objects_[o].path + ": section " + sec.name + " does not fit: the " + (block == Block::code ? "code" : "variable") +
                     " block would exceed " + std::to_string(maxBlockSize) + " bytes");
            placement_[o][s] = Place{block, static_cast<uint32_t>(size)};
            if (sec.isComdat()) comdats.emplace(sec.name, *placement_[o][s]);
            if (block == Block::code) {
                // Fills the gap before the section with zeros. If 13 bytes are in use and the
                // alignment is 16, bytes 13 to 15 become 0 and the section starts at 16.
                code_.bytes.resize(size);
                code_.bytes.insert(code_.bytes.end(), sec.data.begin(), sec.data.end());
                code_.bytes.resize(size + sec.size);
            }
            size += sec.size;
        };
        // Runs over all objects before the first section is placed, since place() and the passes
        // index the vectors that get their size here.
        for (size_t o = 0; o < objects_.size(); ++o) {
            placement_[o].resize(objects_[o].sections.size());
            for (const CoffSection& s : objects_[o].sections) {
                if (runsAtStartUp(s)) fail(objects_[o].path + ": section " + s.name + " would need start-up code, which modules do not have");
            }
        }
        uint64_t codeSize = 0, varSize = 0;
        // The body goes first and so gets offset 0. The code pass below meets its section again
        // and skips it, as it already has a place.
        place(bodyObj, bodySym->section - 1, Block::code, codeSize);
        auto pass = [&](auto wanted, Block block, uint64_t& size) {
            for (size_t o = 0; o < objects_.size(); ++o)
                for (size_t s = 0; s < objects_[o].sections.size(); ++s) {
                    const CoffSection& sec = objects_[o].sections[s];
                    // A section that has a place is skipped, so each pass takes what earlier ones
                    // left and no section is placed twice.
                    if (!placement_[o][s] && !discarded(sec) && wanted(sec)) place(o, s, block, size);
                }
        };
        pass([](const CoffSection& s) { return s.isCode(); }, Block::code, codeSize);
        // Taken between the passes: below this offset lies code, above it constants and
        // initialised data.
        code_.codeEnd = static_cast<uint32_t>(codeSize);
        pass([](const CoffSection& s) { return !s.isCode() && !s.isUninitialised() && !(s.characteristics & sectionWrite); }, Block::code,
             codeSize);
        // Needs no test for the write flag, because the read-only sections were placed by the pass
        // before.
        pass([](const CoffSection& s) { return !s.isCode() && !s.isUninitialised(); }, Block::code, codeSize);
        pass([](const CoffSection& s) { return s.isUninitialised(); }, Block::variable, varSize);
        // defined_ holds the winners of define(), so a common symbol replaced by a real definition
        // gets no room here. The map is sorted by name, which makes the layout independent of the
        // order of the objects.
        for (auto& [name, def] : defined_) {
            const CoffSymbol& s = *def.second;
            if (s.section != 0) continue;
            // With 6 bytes in use, a common symbol of 12 bytes goes to offset 8 and the size
            // becomes 20.
            varSize = alignUp(varSize, s.value >= 8 ? 8 : 4);
            if (varSize + s.value > maxBlockSize)
                fail(objects_[def.first].path + ": common symbol " + name + " of " + std::to_string(s.value) +
                     " bytes does not fit: the variable block would exceed " + std::to_string(maxBlockSize) + " bytes");
            commons_[name] = static_cast<uint32_t>(varSize);
            varSize += s.value;
        }
        // Pads the code block with zeros to whole words.
        code_.bytes.resize(alignUp(codeSize, 4));
        code_.codeSize = static_cast<uint32_t>(code_.bytes.size());
        code_.dataSize = static_cast<uint32_t>(alignUp(varSize, 4));

        for (size_t o = 0; o < objects_.size(); ++o)
            for (const CoffSymbol& s : objects_[o].symbols) {
                // Symbols of discarded sections have no place and are left out. A symbol in a
                // dropped COMDAT copy yields the offset in the copy that was kept.
                std::optional<Place> p = symbolPlace(o, s);
                if (!p) continue;
                // Entry points written in assembly (libgcc's) carry no function type.
                if (p->block == Block::code && (s.isFunction() || s.isExternal())) code_.codeSymbols.emplace(s.name, p->offset);
                else if (p->block == Block::variable && (s.isExternal() || (s.isStatic() && s.name[0] != '.')))
                    code_.dataSymbols.emplace(s.name, p->offset);
            }
    }

    // Where the linked copy of an object's code section begins.
    std::optional<uint32_t> codePlace(size_t o, int s) const {
        // Section 3 of an object is placement_[o][2]. Numbers of 0 and below name no section, and
        // a dropped COMDAT copy has no place of its own to report.
        if (s <= 0 || static_cast<size_t>(s) > placement_[o].size() || duplicates_.count({o, s - 1})) return std::nullopt;
        const auto& p = placement_[o][s - 1];
        if (!p || p->block != Block::code) return std::nullopt;
        return p->offset;
    }

    // The linked position of a symbol, or nothing if it is undefined, absolute or in a section
    // that was not loaded.
    std::optional<Place> symbolPlace(size_t o, const CoffSymbol& s) const {
        if (s.section > 0) {
            const auto& p = placement_[o][s.section - 1];
            if (!p) return std::nullopt;
            // The value of a symbol is its offset in the section: 0x10 in a section placed at 0x40
            // gives 0x50.
            return Place{p->block, p->offset + s.value};
        }
        // The place is found by name, so all objects that share a common symbol get the same one,
        // whatever size each asked for.
        if (s.section == 0 && s.value > 0 && commons_.count(s.name)) return Place{Block::variable, commons_.at(s.name)};
        return std::nullopt;
    }

    void buildTables() {
        checkExportedVariables();
        TableOptions options;
        options.importSymbols.assign(importNames_.size(), "");
        options.loadedAlone = true;
        ModuleTableBlocks t;
        try {
            t = buildModuleTables(u_, LinkedModule{&self(), code_}, options);
        } catch (const DeclError& e) {
            fail(e.what());
        }
        // Joins the parts into one block. Labels and relocations count from the start of their
        // part, so base is taken before the bytes are appended: a label at 4 in a part that
        // follows 12 bytes gets offset 16.
        auto lay = [&](std::vector<uint8_t>& out, Block block, std::initializer_list<const CodeBlock*> parts) {
            for (const CodeBlock* part : parts) {
                uint32_t base = static_cast<uint32_t>(out.size());
                for (const auto& [at, label] : part->labels()) labels_[label] = Place{block, base + static_cast<uint32_t>(at)};
                for (const auto& [at, symbol] : part->relocations()) tableRelocs_.push_back({Place{block, base + static_cast<uint32_t>(at)}, symbol});
                out.insert(out.end(), part->bytes().begin(), part->bytes().end());
            }
        };
        lay(meta_, Block::meta, {&t.refs, &t.exports, &t.pointers, &t.imports, &t.names});
        lay(desc_, Block::descriptor, {&t.descriptor, &t.types, &t.fields});
        // The tables can refer to the start of the code and variable blocks by these names, which
        // no object has to define.
        labels_[asmName(codeSymbol(name_))] = Place{Block::code, 0};
        labels_[asmName(dataSymbol(name_))] = Place{Block::variable, 0};
    }

    // Returns the index of an object already imported under the same module, kind and name, so all
    // references to it share one entry and its chains.
    size_t importObject(ImportObject o) {
        for (size_t i = 0; i < imported_.size(); ++i)
            if (imported_[i].import == o.import && imported_[i].mode == o.mode && imported_[i].name == o.name) return i;
        imported_.push_back(std::move(o));
        // importLists_ runs parallel to imported_. Nothing is removed from either, so an index
        // kept in a Target stays good.
        importLists_.resize(imported_.size());
        return imported_.size() - 1;
    }

    Target importTarget(ImportObject o, int32_t fixupKind = 0, int32_t addend = 0) {
        Target t;
        t.kind = Target::Kind::import;
        t.object = importObject(std::move(o));
        t.fixupKind = fixupKind;
        t.addend = addend;
        return t;
    }

    // A symbol no object defines: an import, or a refusal.
    Target undefined(const std::string& file, const std::string& symbol) {
        // fail() does not return. The result type is there so that callers can write "return
        // refuse(...)" where a Target is due.
        auto refuse = [&](const std::string& why) -> Target { fail(file + ": undefined symbol " + symbol + " " + why + cureOfUndefined(symbol)); };
        if (symbol.size() < 2 || symbol[0] != '_') return refuse("is no import");
        std::string s = symbol.substr(1);
        // Stays -1 for a symbol without "@n", which marks variables and type descriptors.
        // "_M_Open@8" gives the name M_Open and 8 bytes.
        int bytes = -1;
        if (size_t at = s.rfind('@'); at != std::string::npos) {
            bytes = std::atoi(s.c_str() + at + 1);
            s = s.substr(0, at);
        }
        // These two Kernel procedures have fixup lists of their own and need no entry among the
        // imports. With another parameter size they fall through to the ordinary search.
        if (s == "Kernel_NewRec" && bytes == 4) return Target{Target::Kind::newRec};
        if (s == "Kernel_NewArr" && bytes == 12) return Target{Target::Kind::newArr};
        if (s[0] == abi::codeFile::dllPrefix) {
            size_t end = s.find(abi::codeFile::dllPrefix, 1);
            std::string dll = s.substr(0, end);
            // The position in dlls_ is shifted by the number of modules to give the index in
            // importNames_. The name passed on has already lost its "@n".
            size_t index = self().imports.size() + (std::find(dlls_.begin(), dlls_.end(), dll) - dlls_.begin());
            return importTarget({index, Mode::procedure, s.substr(end + 1)});
        }
        // "_M_x": M is an imported module's name, which may hold "_" itself;
        // the longest name that fits is tried first.
        const auto& imports = self().imports;
        // With imports Win and Win_Ex, "_Win_Ex_Open@4" fits both. Win_Ex is tried first with
        // "Open", and Win with "Ex_Open" follows if that fails.
        std::vector<size_t> modules;
        for (size_t i = 0; i < imports.size(); ++i)
            if (s.size() > imports[i].size() + 1 && s.compare(0, imports[i].size(), imports[i]) == 0 && s[imports[i].size()] == '_')
                modules.push_back(i);
        std::stable_sort(modules.begin(), modules.end(), [&](size_t x, size_t y) { return imports[x].size() > imports[y].size(); });
        std::string why;
        for (size_t index : modules) {
            std::string whyNot;
            if (std::optional<Target> t = importOf(index, s.substr(imports[index].size() + 1), bytes, whyNot)) return *t;
            // Keeps the reason given for the longest fitting name, the likeliest reading of the
            // symbol.
            if (why.empty()) why = whyNot;
        }
        return refuse(why.empty() ? "is no import (neither a procedure, variable or type of an imported module nor a DLL procedure)" : why);
    }

    // Object rest of imported module index, or nothing and why not.
    std::optional<Target> importOf(size_t index, const std::string& rest, int bytes, std::string& why) {
        // Tries procedures, exported variables and types in turn. On failure why is set, and
        // undefined() goes on to the next module name that fits.
        const std::string& module = self().imports[index];
        const ModuleDecl& m = u_.module(module);
        auto wrongSize = [&](const std::string& what, int want) {
            why = "does not match " + module + "." + what + ", which takes " + std::to_string(want) + " bytes of parameters";
            return std::nullopt;
        };
        for (const ProcDecl& p : m.procs)
            if (p.name == rest) {
                int want = u_.signatureBytes(p.sig, false);
                // Without "@n" bytes is -1, which matches no size, so a reference to a procedure
                // not declared stdcall is refused here.
                if (bytes != want) return wrongSize(rest, want);
                return importTarget({index, Mode::procedure, rest, u_.signatureFingerprint(p.sig)});
            }
        for (const VarDecl& v : m.vars)
            if (v.exported && v.name == rest && bytes < 0) return importTarget({index, Mode::variable, rest, u_.typeFingerprint(v.type)});
        for (const auto& t : m.types) {
            bool record = t->form == TypeDecl::Form::record;
            // A record is imported with its second fingerprint and the option that says so,
            // another type with its first and option 0.
            ImportObject type{index, Mode::type, t->name, record ? t->fprint2 : t->fprint, record ? abi::codeFile::optSecondFingerprint : 0};
            if (bytes < 0 && rest == sanitizedTypeName(t->name) + "_desc") return importTarget(type);
            if (!record) continue;
            // A method's address: the slot of the declaring type's descriptor.
            std::string impl = implementationName(t->name) + "_";
            if (t->finalizer && rest == impl + "FINALIZE") {
                if (bytes != 4) return wrongSize(rest, 4);
                // The imported object is the type, not the procedure. The slot's offset goes into
                // the addend, and fixIndirect overrides the kind of the relocation. All methods of
                // a type used here share that one import entry.
                return importTarget(type, abi::fixIndirect, abi::methodSlotOffset(abi::finalizerSlot));
            }
            // An abstract method has no implementation to refer to, so its name ends in the
            // refusal below.
            for (const Method& me : t->methods)
                if (rest == impl + me.name && !me.abstract) {
                    int want = u_.signatureBytes(me.sig, true);
                    if (bytes != want) return wrongSize(rest, want);
                    return importTarget(type, abi::fixIndirect, abi::methodSlotOffset(me.slot));
                }
        }
        why = "is no import: " + module + " exports no " + rest + (bytes >= 0 ? " with " + std::to_string(bytes) + " bytes of parameters" : "");
        return std::nullopt;
    }

    // The module's own tables come first, then definitions in objects, then results found before,
    // and last the imports. The file is used for messages alone and failures throw, so a result
    // kept for one file serves the others.
    Target resolve(const std::string& file, const std::string& symbol) {
        if (auto l = labels_.find(symbol); l != labels_.end()) return Target{Target::Kind::place, l->second};
        if (auto d = defined_.find(symbol); d != defined_.end()) return definedTarget(d->second.first, *d->second.second);
        if (auto c = resolved_.find(symbol); c != resolved_.end()) return c->second;
        std::string descriptor;
        int32_t offset = 0;
        // Such a symbol stands for a word at an offset in a type's descriptor. The descriptor is
        // resolved as a symbol of its own, then offset and kind are set on a copy of its target.
        if (parseInheritedWord(symbol, descriptor, offset)) {
            Target t = resolve(file, descriptor);
            t.fixupKind = abi::fixIndirect;
            t.addend = offset;
            return resolved_[symbol] = t;
        }
        return resolved_[symbol] = undefined(file, symbol);
    }

    // Exported variables lie in the variable block, which starts zeroed.
    void checkExportedVariables() const {
        for (const VarDecl& v : self().vars) {
            auto d = defined_.find(asmName(name_ + "_" + v.name));
            // The check concerns exported variables that an object defines. Common symbols pass
            // it, since layOut() puts them in the variable block.
            if (!v.exported || d == defined_.end()) continue;
            std::optional<Place> p = symbolPlace(d->second.first, *d->second.second);
            if (p && p->block != Block::variable)
                fail(objects_[d->second.first].path + ": exported variable " + v.name + " (" + d->first +
                     ") has an initial value or is constant; exported variables lie in the variable block, which starts zeroed: "
                     "define it without one and set it in the body");
        }
    }

    // Also called directly for static symbols, which have no entry in defined_.
    Target definedTarget(size_t o, const CoffSymbol& s) const {
        // An absolute symbol is a plain number and does not move with the module.
        if (s.section == -1) return Target{Target::Kind::absolute, {}, s.value};
        std::optional<Place> p = s.section >= 0 ? symbolPlace(o, s) : std::nullopt;
        if (!p && s.section > 0)
            fail(objects_[o].path + ": " + s.name + " lies in section " + objects_[o].sections[s.section - 1].name + ", which is not loaded");
        if (!p) fail(objects_[o].path + ": " + s.name + " is defined nowhere");
        return Target{Target::Kind::place, *p};
    }

    // The variable block has no bytes in the file, so it must not be asked for. The locations
    // patched lie in the code block or in the tables of the meta and descriptor blocks.
    std::vector<uint8_t>& bytesOf(Block b) { return b == Block::meta ? meta_ : b == Block::descriptor ? desc_ : code_.bytes; }

    // Resolves all targets and reads all addends before the first word is changed, so an undefined
    // symbol is reported before any patching.
    void bindRelocations() {
        std::vector<Relocation> relocs;
        for (size_t o = 0; o < objects_.size(); ++o) {
            const CoffObject& obj = objects_[o];
            for (size_t s = 0; s < obj.sections.size(); ++s) {
                const auto& at = placement_[o][s];
                // Leaves out sections without bytes in the code block and dropped COMDAT copies,
                // whose shared bytes are relocated once through the first copy.
                if (!at || at->block != Block::code || duplicates_.count({o, s})) continue;
                for (const CoffRelocation& r : obj.sections[s].relocations) {
                    const CoffSymbol* sym = obj.symbolAt(r.symbolIndex);
                    std::string where = obj.path + ": " + obj.sections[s].name + "+" + std::to_string(r.offset);
                    if (!sym) fail(where + ": relocation to symbol " + std::to_string(r.symbolIndex) + ", which does not exist");
                    if (r.type == relAbsolute) continue;
                    if (r.type != relDir32 && r.type != relRel32)
                        fail(where + ": relocation of type " + std::to_string(r.type) + " to " + sym->name + " cannot be represented in a code file");
                    // Widened to 64 bits because an offset such as 0xFFFFFFFE plus 4 would wrap to
                    // 2 and pass.
                    if (static_cast<uint64_t>(r.offset) + 4 > obj.sections[s].size)
                        fail(where + ": relocation to " + sym->name + " outside its section of " + std::to_string(obj.sections[s].size) + " bytes");
                    Place loc{Block::code, at->offset + r.offset};
                    // Static symbols are resolved within their object. Two objects may use the
                    // same static name for different things, so a lookup by name could pick the
                    // wrong one.
                    Target t = sym->isExternal() ? resolve(obj.path, sym->name) : definedTarget(o, *sym);
                    relocs.push_back({loc, r.type, t, static_cast<int32_t>(readWord(code_.bytes, loc.offset)), where, sym->name});
                }
            }
        }
        // The tables hold plain addresses, so their relocations join the others as relDir32 with
        // addend 0.
        for (const auto& [at, symbol] : tableRelocs_)
            relocs.push_back({at, relDir32, resolve(in_.declarations, symbol), 0, in_.declarations + ": the module's tables", symbol});
        for (const Relocation& r : relocs) bind(r);
    }

    void bind(const Relocation& r) {
        bool relative = r.type == relRel32;
        int32_t kind = relative ? abi::fixRelative : abi::fixAbsolute;
        const Target& t = r.target;
        switch (t.kind) {
            case Target::Kind::absolute:
                // The distance to a fixed address depends on where the module is loaded, so it
                // cannot be written now.
                if (relative) fail(r.where + ": a relative reference to the absolute symbol " + r.symbol + " cannot be represented");
                writeWord(bytesOf(r.at.block), r.at.offset, t.value + r.addend);
                return;
            case Target::Kind::newRec: add(lists_[abi::codeFile::newRecList], r.at, kind, r.addend); return;
            case Target::Kind::newArr: add(lists_[abi::codeFile::newArrList], r.at, kind, r.addend); return;
            case Target::Kind::import:
                // A relative call needs the method's address in the instruction, but all that can
                // be imported is the descriptor slot that holds it.
                if (t.fixupKind && relative)
                    fail(r.where + ": " + r.symbol + " is a method of a type of another module, whose address is known only from that type's "
                         "descriptor: call it through the method slot, as in ((M_T_m_method)VT_SLOT(M_T_desc, M_T_m_SLOT))(self, ...)");
                add(importLists_[t.object], r.at, t.fixupKind ? t.fixupKind : kind, r.addend + t.addend);
                return;
            case Target::Kind::place: {
                int32_t offset = static_cast<int32_t>(t.place.offset) + r.addend;
                // The distance between two points of the code block is the same wherever it is
                // loaded, so it is final and needs no fixup. A call field at 0x10 with a target at
                // 0x40 gets 0x40 - 0x10 - 4 = 0x2C; the 4 is there because the processor counts
                // from the end of the field.
                if (relative && r.at.block == Block::code && t.place.block == Block::code) {
                    writeWord(code_.bytes, r.at.offset, static_cast<uint32_t>(offset - static_cast<int32_t>(r.at.offset) - 4));
                    return;
                }
                // Anything else depends on the address a block gets, so the list is chosen by the
                // target's block and the offset within that block identifies the chain.
                int list = t.place.block == Block::meta         ? abi::codeFile::metaList
                           : t.place.block == Block::descriptor ? abi::codeFile::descriptorList
                           : t.place.block == Block::code       ? abi::codeFile::codeList
                                                                : abi::codeFile::variableList;
                add(lists_[list], r.at, kind, offset);
                return;
            }
        }
    }

    void add(FixupList& list, Place at, int32_t kind, int32_t offset) { list[{kind, offset}].push_back(at); }

    int32_t linkOf(Place p) const {
        // The size of the meta block enters into the link, so meta_ must be complete before any
        // chain is written.
        int64_t link = abi::codeFile::linkOf(p.block, p.offset, static_cast<int64_t>(meta_.size()));
        std::string where = std::string(blockName(p.block)) + " block offset " + std::to_string(p.offset);
        // 0 ends a chain and a list, so a location whose link came out as 0 would cut off
        // everything after it.
        if (link == 0) fail("a fixup at " + where + " cannot be linked: no link names it");
        if (link > abi::codeFile::maxLink || link < -abi::codeFile::maxLink) fail("a fixup at " + where + " lies beyond the 8 MB that a link reaches");
        return static_cast<int32_t>(link);
    }

    // Threads the chains through the blocks and writes the list.
    void writeList(std::vector<uint8_t>& out, FixupList& list) {
        for (auto& [key, places] : list) {
            for (size_t i = 0; i < places.size(); ++i) {
                int32_t next = i + 1 < places.size() ? linkOf(places[i + 1]) : 0;
                // The kind is stored in each word of the chain, which is why the list does not
                // repeat it.
                writeWord(bytesOf(places[i].block), places[i].offset, abi::fixupWord(key.kind, next));
            }
            abi::writeCompressed(out, linkOf(places.front()));
            abi::writeCompressed(out, key.offset);
        }
        abi::writeCompressed(out, 0);
    }

    std::vector<uint8_t> codeFile() {
        // The lists are written before the file is put together, because writeList() changes the
        // blocks that are copied into it at the end.
        std::vector<uint8_t> fixups;
        for (FixupList& l : lists_) writeList(fixups, l);
        std::vector<uint8_t> sections;
        // Every import gets a section, even one with no object used, so that sections and header
        // names match by position.
        for (size_t i = 0; i < importNames_.size(); ++i) {
            std::vector<size_t> entries;
            for (size_t k = 0; k < imported_.size(); ++k)
                if (imported_[k].import == i) entries.push_back(k);
            std::sort(entries.begin(), entries.end(), [&](size_t a, size_t b) { return imported_[a].name < imported_[b].name; });
            for (size_t k : entries) {
                const ImportObject& o = imported_[k];
                abi::writeCompressed(sections, static_cast<int32_t>(o.mode));
                putName(sections, o.name);
                abi::writeCompressed(sections, o.fprint);
                // The option word exists for types alone; written for another kind, it would be
                // read as the start of the fixup list.
                if (o.mode == Mode::type) abi::writeCompressed(sections, o.opt);
                if (o.mode != Mode::constant) writeList(sections, importLists_[k]);
            }
            abi::writeCompressed(sections, 0);
        }
        std::vector<uint8_t> header;
        appendWord(header, abi::codeFile::tag);
        appendWord(header, abi::codeFile::processor);
        size_t hsAt = header.size();
        // Holds the place of the header size. The count and the names that follow vary in length,
        // so the size is filled in once the header is complete.
        appendWord(header, 0);
        appendWord(header, static_cast<uint32_t>(meta_.size()));
        appendWord(header, static_cast<uint32_t>(desc_.size()));
        appendWord(header, code_.codeSize);
        appendWord(header, code_.dataSize);
        abi::writeCompressed(header, static_cast<int32_t>(importNames_.size()));
        putName(header, name_);
        for (const std::string& i : importNames_) putName(header, i);
        writeWord(header, hsAt, static_cast<uint32_t>(header.size()));
        std::vector<uint8_t> file = header;
        for (const auto* part : {&meta_, &desc_, &code_.bytes, &fixups, &sections}) file.insert(file.end(), part->begin(), part->end());
        return file;
    }

    struct Code : LinkedCode {
        std::vector<uint8_t> bytes;
    };

    // A reference, so the input must outlive the linker, as it does in linkModule().
    const LinkInput& in_;
    Universe u_;
    std::string name_;
    std::deque<CoffObject> objects_;  // a deque: defined_ points into it
    // The object's index and the symbol that counts for each external name, as settled by
    // define().
    std::map<std::string, std::pair<size_t, const CoffSymbol*>> defined_;
    std::map<std::string, uint32_t> commons_;
    std::vector<std::string> dlls_;
    std::vector<std::string> importNames_;
    // By object and section, both counted from 0. An empty element means that the section is not
    // loaded.
    std::vector<std::vector<std::optional<Place>>> placement_;
    Code code_;
    std::vector<uint8_t> meta_, desc_;
    std::map<std::string, Place> labels_;
    std::vector<std::pair<Place, std::string>> tableRelocs_;
    std::map<std::string, Target> resolved_;
    // Object and section, counted from 0, of COMDAT copies that were dropped in favour of an
    // earlier one.
    std::set<std::pair<size_t, size_t>> duplicates_;
    std::vector<ImportObject> imported_;
    // One list per constant such as codeList or newRecList. All of them are written, the empty
    // ones as a single 0.
    std::vector<FixupList> lists_ = std::vector<FixupList>(abi::codeFile::fixupListCount);
    std::vector<FixupList> importLists_;
};

}  // namespace

LinkOutput linkModule(const LinkInput& input) {
    // Callers have to deal with one type for declaration, object and link errors; the message is
    // passed on unchanged.
    try {
        return Linker(input).run();
    } catch (const DeclError& e) {
        throw LinkError(e.what());
    } catch (const CoffError& e) {
        throw LinkError(e.what());
    }
}

}  // namespace vt::sdk
