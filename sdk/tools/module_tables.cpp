/*
 * Turns a module's declarations and the symbols of its linked code into the eight blocks of its
 * tables. ModuleTables::build runs the steps in a fixed order: type descriptors, exports,
 * pointers, imports, references and last the module descriptor, which takes the counts and sizes
 * that earlier steps left in members. Names and anonymous types are added on demand while other
 * tables are written. A declaration the code does not match ends the work with a DeclError. The
 * functions at the top fix how symbols are spelled, and LinkedCode::fromObject collects the
 * offsets the tables are filled from.
 */
#include "module_tables.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../abi/compressed.h"
#include "../abi/directory.h"
#include "../abi/module.h"
#include "../abi/refblock.h"
#include "../abi/type.h"
#include "fingerprint.h"
#include "link_cures.h"
#include "ref_block_writer.h"

namespace vt::sdk {

using abi::Mode;
using abi::Visibility;

std::string asmName(const std::string& cName) { return "_" + cName; }

// A "^" at the end becomes "_rec", so "Node^" gives "Node_rec" and cannot clash with the
// descriptor symbol of a type "Node".
std::string sanitizedTypeName(const std::string& typeName) {
    std::string s = typeName;
    if (!s.empty() && s.back() == '^') s = s.substr(0, s.size() - 1) + "_rec";
    return s;
}

// Procedures leave the "^" out altogether: a method of "Node^" is named after "Node".
std::string implementationName(const std::string& typeName) {
    return !typeName.empty() && typeName.back() == '^' ? typeName.substr(0, typeName.size() - 1) : typeName;
}

std::string stdcallSymbol(const std::string& cName, int bytes) { return asmName(cName) + "@" + std::to_string(bytes); }

// These four give the name as C spells it; users add the assembler's underscore with asmName.
std::string descriptorSymbol(const std::string& module) { return module + "_desc"; }
std::string typeSymbol(const std::string& module, const std::string& typeName) { return module + "_" + sanitizedTypeName(typeName) + "_desc"; }
std::string codeSymbol(const std::string& module) { return module + "_code"; }
std::string dataSymbol(const std::string& module) { return module + "_data"; }

// Names not an address but the word at an offset in another module's type descriptor;
// parseInheritedWord takes the name apart again.
std::string inheritedWordSymbol(const std::string& module, const std::string& typeName, int32_t offset) {
    return asmName(typeSymbol(module, typeName)) + inheritedWordMark + std::to_string(offset);
}

bool parseInheritedWord(const std::string& symbol, std::string& descriptor, int32_t& offset) {
    // The outputs are set only when the mark is found; the last mark counts, and what follows it
    // is read as a decimal number.
    size_t at = symbol.rfind(inheritedWordMark);
    if (at == std::string::npos) return false;
    descriptor = symbol.substr(0, at);
    offset = std::atoi(symbol.c_str() + at + std::strlen(inheritedWordMark));
    return true;
}

namespace {

// Builds the tables of one module.
class ModuleTables {
public:
    ModuleTables(const Universe& u, const LinkedModule& lm, const TableOptions& options)
        : u_(u), m_(*lm.decl), code_(lm.code), options_(options) {
        names_.label(asmName(m_.name + "_names"));
        // Puts the empty string at offset 0, which name() returns for an empty name.
        names_.string("");
    }

    // Runs once per object, since the blocks are moved out at the end. The types must come before
    // exportDirectory, which sorts and writes the entries they add, and descriptor() must follow
    // the steps that set pointerCount_, globalIPtrs_ and refSize_.
    ModuleTableBlocks build() {
        for (const auto& t : m_.types) typeDescriptor(*t);
        exportDirectory();
        pointerTable();
        importTable();
        referenceBlock();
        descriptor();
        for (CodeBlock* b : {&desc_, &types_, &fields_, &names_, &exports_, &pointers_, &imports_, &refs_}) b->align4();
        return {std::move(desc_), std::move(types_), std::move(fields_), std::move(names_),
                std::move(exports_), std::move(pointers_), std::move(imports_), std::move(refs_)};
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw DeclError(m_.path + ": " + what); }

    // Each name is stored once and its offset shared, so a field and a procedure of the same name
    // point to the same text.
    uint32_t name(const std::string& n) {
        if (n.empty()) return 0;
        auto it = nameOffsets_.find(n);
        if (it != nameOffsets_.end()) return it->second;
        uint32_t at = static_cast<uint32_t>(names_.size());
        // The offset is packed into one word with other values by makeTypeId and makeObjId, so it
        // must stay below 1 << 24 = 16777216.
        if (at >= 1u << 24) fail("name table beyond 16 MB");
        names_.string(n);
        nameOffsets_[n] = at;
        return at;
    }

    // Returns the symbol unchanged once the code is known to define it, so that callers can check
    // a name where they use it.
    std::string codeSymbolOf(const std::string& symbol, const std::string& what) const {
        if (!code_.codeSymbols.count(symbol))
            fail(what + ": the code defines no " + symbol + " (its definition and its declaration disagree)" +
                 whatTheCodeDefinesInstead(symbol, code_.codeSymbols));
        return symbol;
    }

    uint32_t codeOffset(const std::string& symbol, const std::string& what) const {
        return code_.codeSymbols.at(codeSymbolOf(symbol, what));
    }

    uint32_t dataOffset(const VarDecl& v) const {
        auto it = code_.dataSymbols.find(asmName(m_.name + "_" + v.name));
        if (it == code_.dataSymbols.end())
            fail("variable " + v.name + ": no " + asmName(m_.name + "_" + v.name) + " among the module's variables");
        return it->second;
    }

    // What stands for a type: a basic type code, or the label of its descriptor.
    std::pair<uint32_t, std::string> typeRef(const TypeRef& t) {
        // An empty label means that the code counts; otherwise the label does and the code is 0.
        // For a type written in place this also creates the descriptor the first time it is met.
        switch (t.kind) {
            case TypeRef::Kind::basic: return {basicType(t.basic)->refCode, ""};
            case TypeRef::Kind::named: return {0, asmName(typeSymbol(t.module, t.name))};
            default: return {0, anonymousType(t)};
        }
    }

    void typeWord(CodeBlock& b, const TypeRef& t) {
        auto [code, label] = typeRef(t);
        label.empty() ? b.word(static_cast<int32_t>(code)) : b.address(label);
    }

    // A descriptor for a type written in place, such as "array 256 of char16".
    std::string anonymousType(const TypeRef& t) {
        // The canonical text is the key, so the same type written in several places of a module
        // shares one descriptor.
        std::string key = t.canonical();
        auto it = anonymous_.find(key);
        if (it != anonymous_.end()) return it->second;
        // The number is the count before this type is entered: the first is _anon0, the next
        // _anon1.
        std::string label = asmName(m_.name + "_anon" + std::to_string(anonymous_.size()) + "_desc");
        anonymous_[key] = label;
        types_.align4();
        types_.label(label);
        bool array = t.kind == TypeRef::Kind::array;
        types_.word(array ? t.length : 0);
        types_.address(asmName(descriptorSymbol(m_.name)));
        types_.word(static_cast<int32_t>(
            abi::makeTypeId(0, array && t.length == 0 ? 1 : 0, array ? abi::TypeForm::array : abi::TypeForm::pointer)));
        typeWord(types_, *t.elem);
        int32_t fp = u_.typeFingerprint(t);
        // The loader finds an anonymous type by its fingerprint alone.
        for (const auto& [other, otherFp] : anonymousFprints_)
            if (otherFp == fp) fail("the anonymous types " + other + " and " + key + " share the fingerprint " + std::to_string(fp) +
                                    ", so importers could not tell them apart: name one of them");
        anonymousFprints_.emplace_back(key, fp);
        // The entry has no name, and both fingerprint words hold the same value, since an
        // anonymous type has no hidden parts of its own here.
        entries_.push_back({"", fp, fp, Visibility::hidden, Mode::type, 0, label});
        return label;
    }

    // Offsets of the traced pointers (or interface pointers) inside a value of type t at offset at.
    void pointersIn(const TypeRef& t, int32_t at, bool interface, std::vector<int32_t>& out) const {
        // Traced pointers are recognised by their type, interface pointers by the mark on a field.
        // In a search for interface pointers this test is therefore skipped and recordPointers
        // finds them.
        if (!interface && u_.isPointer(t)) {
            out.push_back(at);
            return;
        }
        const TypeDecl* d = u_.typeOf(t);
        if (d && d->form == TypeDecl::Form::record) {
            recordPointers(*d, at, interface, out);
        } else if (t.kind == TypeRef::Kind::array || (d && d->form == TypeDecl::Form::array)) {
            const TypeRef& elem = d ? d->target : *t.elem;
            // Leaves at once when the element holds no such pointer, so that a large array of
            // plain values is not walked element by element.
            if (u_.pointerCount(elem, interface) == 0) return;
            int32_t n = d ? d->length : t.length;
            int32_t size = static_cast<int32_t>(u_.sizeOf(elem));
            // Three records of 8 bytes with a pointer at 4, in an array at offset 16, give 20, 28
            // and 36.
            for (int32_t i = 0; i < n; ++i) pointersIn(elem, at + i * size, interface, out);
        }
    }

    void recordPointers(const TypeDecl& r, int32_t at, bool interface, std::vector<int32_t>& out) const {
        // The base type's fields lie at the start of the record, so it is searched with the same
        // offset.
        if (const TypeDecl* b = u_.baseOf(r)) recordPointers(*b, at, interface, out);
        for (const Field& f : r.fields) {
            // A field marked as an interface pointer gives its offset in one search and is passed
            // over in the other, so it never lands among the traced pointers.
            if (interface && f.interfacePointer) out.push_back(at + f.offset);
            else if (!f.interfacePointer) pointersIn(f.type, at + f.offset, interface, out);
        }
    }

    std::string implemented(const TypeDecl& r, const std::string& method, int bytes) const {
        std::string s = stdcallSymbol(r.module + "_" + implementationName(r.name) + "_" + method, bytes);
        // Only this module's own code can be checked here; for a type of another module the name
        // is built from its declaration and not looked up.
        if (r.module == m_.name) codeSymbolOf(s, r.name + "." + method);
        return s;
    }

    // Slot k of a record type: its own method, else its base type's. A
    // module loaded on its own takes a slot that a base type of another
    // module has from that type's descriptor, where the loader of that
    // module has put it, wherever the method comes from.
    std::string slot(const TypeDecl& r, int k) const {
        // Slot 0 belongs to the finalizer, whose symbol has 4 bytes of parameters. Without its own
        // finalizer a record goes on to that of its base type.
        if (k == 0 && r.finalizer) return implemented(r, "FINALIZE", 4);
        for (const Method& me : r.methods)
            if (me.slot == k) return me.abstract ? "" : implemented(r, me.name, u_.signatureBytes(me.sig, true));
        // An empty result becomes a 0 word in the method table. It arises for an abstract method,
        // even where a base type implements the slot, and for a slot that no type of the chain
        // fills.
        const TypeDecl* b = u_.baseOf(r);
        if (!b || k >= slotCount(*b)) return "";
        if (options_.loadedAlone && b->module != m_.name) return inheritedWordSymbol(b->module, b->name, abi::methodSlotOffset(k));
        return slot(*b, k);
    }

    int slotCount(const TypeDecl& r) const {
        // Slot 0 is counted even in a record without a finalizer. Methods in slots 1 and 3 give 4,
        // and slot 2 is then left for the base type or 0.
        int n = 1;
        if (const TypeDecl* b = u_.baseOf(r)) n = slotCount(*b);
        for (const Method& me : r.methods) n = std::max(n, me.slot + 1);
        return n;
    }

    void typeDescriptor(const TypeDecl& t) {
        std::string label = asmName(typeSymbol(m_.name, t.name));
        types_.align4();
        Visibility vis = t.hidden ? Visibility::hidden : Visibility::exported;
        uint32_t nameOff = name(t.name);
        switch (t.form) {
            case TypeDecl::Form::record: {
                int n = slotCount(t);
                // The method table lies in front of the label, highest slot first. With n = 3 the
                // end mark is at -16, slot 2 at -12, slot 1 at -8 and slot 0 at -4. An extension
                // that adds slots thus lengthens the table at its far end and leaves the inherited
                // ones at their distance from the label.
                types_.word(abi::methodTableEnd);
                for (int k = n - 1; k >= 0; --k) {
                    std::string s = slot(t, k);
                    s.empty() ? types_.word(0) : types_.address(s);
                }
                types_.label(label);
                types_.word(t.size);
                types_.address(asmName(descriptorSymbol(m_.name)));
                types_.word(static_cast<int32_t>(abi::makeTypeId(nameOff, t.level, abi::TypeForm::record)));
                // Each ancestor stands at the index of its own level, the type itself included: at
                // level 2 the root is at 0, the base type at 1 and the type at 2. Places above
                // stay empty and are written as 0.
                std::vector<std::string> chain(abi::maxExtensionLevel + 1);
                for (const TypeDecl* a = &t; a; a = u_.baseOf(*a)) {
                    chain[a->level] = asmName(typeSymbol(a->module, a->name));
                    if (!options_.loadedAlone || a->module == m_.name) continue;
                    // The ancestors of a base type of another module, from its descriptor.
                    for (int k = 0; k < a->level; ++k)
                        chain[k] = inheritedWordSymbol(a->module, a->name, static_cast<int32_t>(offsetof(abi::RecordType, base) + 4 * k));
                    break;
                }
                for (const std::string& c : chain) c.empty() ? types_.word(0) : types_.address(c);
                std::string dir = asmName(m_.name + "_" + sanitizedTypeName(t.name) + "_fields");
                // The label is defined only by fieldDirectory below, in another block; the
                // assembler or loader joins the two.
                types_.address(dir);
                std::vector<int32_t> traced, interface;
                recordPointers(t, 0, false, traced);
                recordPointers(t, 0, true, interface);
                for (int32_t off : traced) types_.word(off);
                // The sentinel both ends the traced offsets and is computed from their number; the
                // interface offsets follow it with an end mark of their own.
                types_.word(abi::pointerSentinel(static_cast<int32_t>(traced.size())));
                for (int32_t off : interface) types_.word(off);
                types_.word(abi::interfaceOffsetsEnd);
                fieldDirectory(t, dir);
                break;
            }
            case TypeDecl::Form::array:
                types_.label(label);
                types_.word(t.length);
                types_.address(asmName(descriptorSymbol(m_.name)));
                types_.word(static_cast<int32_t>(abi::makeTypeId(nameOff, t.length == 0 ? 1 : 0, abi::TypeForm::array)));
                typeWord(types_, t.target);
                break;
            case TypeDecl::Form::pointer:
                types_.label(label);
                types_.word(0);
                types_.address(asmName(descriptorSymbol(m_.name)));
                types_.word(static_cast<int32_t>(abi::makeTypeId(nameOff, 0, abi::TypeForm::pointer)));
                // The target is taken by module and name, so a declared pointer must have a named
                // type as its target.
                types_.address(asmName(typeSymbol(t.target.module, t.target.name)));
                break;
            case TypeDecl::Form::procedure:
                types_.label(label);
                // The first word, which holds the size of a record or the length of an array, is
                // the signature's fingerprint here.
                types_.word(u_.signatureFingerprint(t.sig));
                types_.address(asmName(descriptorSymbol(m_.name)));
                types_.word(static_cast<int32_t>(abi::makeTypeId(nameOff, 0, abi::TypeForm::procedure)));
                break;
        }
        entries_.push_back({t.name, t.fprint, t.fprint2, vis, Mode::type, 0, label});
    }

    void fieldDirectory(const TypeDecl& t, const std::string& label) {
        fields_.align4();
        fields_.label(label);
        // Count and loop must leave out the same fields, or a reader of the directory would run
        // past its end or stop early. Hidden fields are missing only here; their pointers are
        // still in the offsets of the type descriptor.
        fields_.word(static_cast<int32_t>(std::count_if(t.fields.begin(), t.fields.end(), [](const Field& f) { return !f.hidden; })));
        for (const Field& f : t.fields) {
            if (f.hidden) continue;
            fields_.word(u_.typeFingerprint(f.type));
            fields_.word(f.offset);
            fields_.word(static_cast<int32_t>(abi::makeObjId(name(f.name), f.readOnly ? Visibility::readOnly : Visibility::exported, Mode::field)));
            typeWord(fields_, f.type);
        }
    }

    void exportDirectory() {
        // The value is not stored separately: the fingerprint is the value rotated, so it differs
        // whenever the value does.
        for (const ConstDecl& c : m_.consts) entries_.push_back({c.name, constantFingerprint(c.value), 0, Visibility::exported, Mode::constant, 0, ""});
        for (const VarDecl& v : m_.vars) {
            // Variables that are not exported need no entry, but pointerTable still looks up their
            // offsets.
            if (!v.exported) continue;
            auto [code, label] = typeRef(v.type);
            entries_.push_back({v.name, u_.typeFingerprint(v.type), static_cast<int32_t>(dataOffset(v)),
                                v.readOnly ? Visibility::readOnly : Visibility::exported, Mode::variable, code, label});
        }
        for (const ProcDecl& p : m_.procs) {
            // The parameter bytes from the declaration are part of the symbol, so a definition
            // with another parameter size is not found and codeOffset fails.
            std::string sym = stdcallSymbol(m_.name + "_" + p.name, u_.signatureBytes(p.sig, false));
            entries_.push_back({p.name, u_.signatureFingerprint(p.sig), static_cast<int32_t>(codeOffset(sym, "procedure " + p.name)),
                                Visibility::exported, Mode::procedure, 0, ""});
        }
        // No entry may be added after this. Anonymous types all have the empty name, and the
        // stable sort keeps them in the order of their creation, so equal input gives equal
        // tables.
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return abi::namesInOrder(a.name, b.name);
        });
        exports_.label(asmName(m_.name + "_exports"));
        exports_.word(static_cast<int32_t>(entries_.size()));
        for (const Entry& e : entries_) {
            exports_.word(e.fprint);
            exports_.word(e.second);
            exports_.word(static_cast<int32_t>(abi::makeObjId(name(e.name), e.vis, e.mode)));
            e.typLabel.empty() ? exports_.word(static_cast<int32_t>(e.typ)) : exports_.address(e.typLabel);
        }
    }

    void pointerTable() {
        // Covers the module's variables whether exported or not. Traced offsets come first, then
        // interface pointers, then -1: traced pointers at 0 and 12 and an interface pointer at 20
        // give 0, 12, 20, -1 with a pointerCount of 2.
        std::vector<int32_t> traced, interface;
        for (const VarDecl& v : m_.vars) {
            if (v.interfacePointer) interface.push_back(static_cast<int32_t>(dataOffset(v)));
            else pointersIn(v.type, static_cast<int32_t>(dataOffset(v)), false, traced);
        }
        pointerCount_ = static_cast<int32_t>(traced.size());
        globalIPtrs_ = !interface.empty();
        pointers_.label(asmName(m_.name + "_pointers"));
        for (int32_t o : traced) pointers_.word(o);
        for (int32_t o : interface) pointers_.word(o);
        pointers_.word(-1);
    }

    void importTable() {
        imports_.label(asmName(m_.name + "_imports"));
        // An empty symbol keeps its place as a 0 word, so the table has as many words as
        // importCount in the descriptor says.
        for (const std::string& s : options_.importSymbols) s.empty() ? imports_.word(0) : imports_.address(s);
    }

    void referenceBlock() {
        // One procedure entry per function, in code order; symbols at the same offset name one procedure.
        std::map<uint32_t, std::string> byOffset;
        for (const auto& [sym, off] : code_.codeSymbols) {
            // When several symbols share an offset, the body's name wins over the others.
            // Otherwise a later symbol replaces the earlier one unless it begins with two
            // underscores, as mangled C++ names do, so a C name is preferred.
            std::string n = procedureName(m_, sym);
            auto it = byOffset.find(off);
            if (it == byOffset.end() || n == abi::ref::bodyName || (it->second != abi::ref::bodyName && sym[1] != '_'))
                byOffset[off] = n;
        }
        if (byOffset.empty() || byOffset.begin()->first != 0 || byOffset.begin()->second != abi::ref::bodyName)
            fail("the body " + stdcallSymbol(m_.name + "_Body", 0) + " must begin the code block (offset 0)");
        std::vector<uint8_t> bytes;
        SourcePositionWriter positions(bytes, code_.positions);
        for (auto it = byOffset.begin(); it != byOffset.end(); ++it) {
            auto nextIt = std::next(it);
            bool last = nextIt == byOffset.end();
            // A procedure is taken to reach to the start of the next one: starts at 0, 64 and 160
            // with a codeEnd of 200 give the ends 64, 160 and 200.
            uint32_t end = last ? code_.codeEnd : nextIt->first;
            // Comes before the procedure's own mark, so the source positions up to its end are
            // handled before its entry begins.
            positions.upTo(end, last);
            bytes.push_back(abi::ref::procedure);
            abi::writeCompressed(bytes, static_cast<int32_t>(end));
            putRefName(bytes, it->second);
            // The list of source files goes into the entry at offset 0, the body, with the files
            // numbered from 0.
            if (it->first == 0)
                for (size_t f = 0; f < code_.sourceFiles.size(); ++f)
                    putRefVariable(bytes, {abi::ref::sourceFile, 0, static_cast<int32_t>(f), code_.sourceFiles[f]});
            if (auto v = code_.variables.find(it->first); v != code_.variables.end())
                for (const RefVariable& var : v->second) putRefVariable(bytes, var);
        }
        bytes.push_back(abi::ref::end);
        refSize_ = static_cast<int32_t>(bytes.size());
        refs_.label(asmName(m_.name + "_refs"));
        refs_.append(bytes.data(), bytes.size());
    }

    void descriptor() {
        abi::Module d{};
        // The closing zero must fit into the name field as well, hence >= and not >.
        if (m_.name.size() >= abi::nameLen) fail("module name longer than 255 bytes");
        d.flags = abi::moduleFlag::compilerOptions | (globalIPtrs_ ? abi::moduleFlag::globalIPtrs : 0);
        d.importers = options_.importers;
        d.importCount = static_cast<int32_t>(options_.importSymbols.size());
        d.pointerCount = pointerCount_;
        d.codeSize = static_cast<int32_t>(code_.codeSize);
        d.dataSize = static_cast<int32_t>(code_.dataSize);
        d.refSize = refSize_;
        // Copies one byte more than the length, the closing zero. Only as much of the structure as
        // this name needs is appended below.
        std::memcpy(d.name, m_.name.c_str(), m_.name.size() + 1);
        desc_.label(asmName(descriptorSymbol(m_.name)));
        size_t at = desc_.size();
        desc_.append(&d, abi::moduleDescSize(static_cast<uint32_t>(m_.name.size())));
        // The address fields are 0 in the copied structure and become relocations here, counted
        // from where the descriptor begins in the block.
        auto set = [&](size_t field, const std::string& sym) { desc_.setAddress(at + field, sym); };
        // The first module has no next, and its field stays 0 as the end of the list.
        if (!options_.next.empty()) set(offsetof(abi::Module, next), asmName(descriptorSymbol(options_.next)));
        // A declared terminator must exist in the code as a procedure without parameters;
        // codeSymbolOf fails otherwise.
        if (m_.terminator) set(offsetof(abi::Module, term), codeSymbolOf(stdcallSymbol(m_.name + "_Term", 0), "the terminator"));
        set(offsetof(abi::Module, code), asmName(codeSymbol(m_.name)));
        set(offsetof(abi::Module, data), asmName(dataSymbol(m_.name)));
        set(offsetof(abi::Module, refBlock), asmName(m_.name + "_refs"));
        set(offsetof(abi::Module, procOrigin), asmName(codeSymbol(m_.name)));
        set(offsetof(abi::Module, varOrigin), asmName(dataSymbol(m_.name)));
        set(offsetof(abi::Module, nameTable), asmName(m_.name + "_names"));
        set(offsetof(abi::Module, pointerTable), asmName(m_.name + "_pointers"));
        set(offsetof(abi::Module, importTable), asmName(m_.name + "_imports"));
        set(offsetof(abi::Module, exportDir), asmName(m_.name + "_exports"));
    }

    // An export directory entry; typ is a basic code, or the descriptor at typLabel.
    struct Entry {
        // Empty for an anonymous type, which is found by its fingerprint.
        std::string name;
        int32_t fprint;
        int32_t second;  // offset, or a type's second fingerprint
        Visibility vis;
        Mode mode;
        uint32_t typ = 0;
        std::string typLabel;
    };

    // References, not copies: universe, module and options must outlive the object.
    const Universe& u_;
    const ModuleDecl& m_;
    const LinkedCode& code_;
    const TableOptions& options_;
    CodeBlock desc_, types_, fields_, names_, exports_, pointers_, imports_, refs_;
    std::map<std::string, uint32_t> nameOffsets_;
    std::map<std::string, std::string> anonymous_;
    // Kept beside anonymous_ to find two different types with one fingerprint, and to name both in
    // the message.
    std::vector<std::pair<std::string, int32_t>> anonymousFprints_;
    std::vector<Entry> entries_;
    int32_t pointerCount_ = 0;
    bool globalIPtrs_ = false;
    int32_t refSize_ = 0;
};


}  // namespace

// Gives the readable name of a code symbol for the reference block. In a module Hello,
// "_Hello_Twice@4" becomes "Twice", and "_Hello_Node_Insert@8" becomes "Node.Insert" if the type
// "Node^" declares a method Insert.
std::string procedureName(const ModuleDecl& m, const std::string& symbol) {
    std::string prefix = "_" + m.name + "_";
    std::string bare = symbol;
    if (auto at = bare.find('@'); at != std::string::npos) bare = bare.substr(0, at);
    if (bare == prefix + "Body") return abi::ref::bodyName;
    if (bare.rfind(prefix, 0) == 0) {
        std::string rest = bare.substr(prefix.size());
        for (const auto& t : m.types) {
            std::string impl = implementationName(t->name) + "_";
            if (rest.rfind(impl, 0) == 0) {
                std::string method = rest.substr(impl.size());
                // The beginning alone does not decide: without a declared method of that name the
                // search goes on, so a procedure whose name merely starts like a type is still
                // found below.
                for (const Method& me : t->methods)
                    if (me.name == method) return implementationName(t->name) + "." + method;
                if (method == "FINALIZE" && t->finalizer) return implementationName(t->name) + ".FINALIZE";
            }
        }
        for (const ProcDecl& p : m.procs)
            if (p.name == rest) return rest;
        if (rest == "Term") return rest;
    }
    if (bare.rfind("__Z", 0) == 0) {
        int status = 0;
        // The leading :: is needed because plain abi means the project's own namespace here. The +
        // 1 skips the assembler's underscore, and the result is allocated with malloc, so it is
        // copied and freed.
        char* d = ::abi::__cxa_demangle(bare.c_str() + 1, nullptr, nullptr, &status);
        if (status == 0 && d) {
            std::string s(d);
            std::free(d);
            // The unqualified name: before the parameter list, after the last scope.
            int depth = 0;
            size_t cut = s.size();
            for (size_t i = 0; i < s.size(); ++i) {
                // Parentheses inside template arguments do not count, so depth must be 0. Without
                // a parameter list cut stays at the end of the text.
                if (s[i] == '<') ++depth;
                else if (s[i] == '>') --depth;
                else if (s[i] == '(' && depth == 0 && s.compare(0, i, "(anonymous namespace)") != 0 &&
                         s.compare(i, 21, "(anonymous namespace)") != 0) {
                    cut = i;
                    break;
                }
            }
            // Without template arguments, scopes and a template's return type: "List" of
            // "FileInfo* vt::files::(anonymous namespace)::List<FileInfo>".
            std::string plain;
            depth = 0;
            for (size_t i = 0; i < cut; ++i) {
                if (s[i] == '<') ++depth;
                else if (s[i] == '>') --depth;
                else if (depth == 0) plain += s[i];
            }
            if (auto colon = plain.rfind("::"); colon != std::string::npos) plain = plain.substr(colon + 2);
            // What stands before the last blank is a return type: "int twice<int>(int)" has become
            // "int twice" and gives "twice". Names such as "operator new" contain a blank
            // themselves and are kept whole.
            if (auto blank = plain.rfind(' '); blank != std::string::npos && plain.compare(0, 8, "operator") != 0)
                plain = plain.substr(blank + 1);
            return plain;
        }
    }
    // Reached by names that match no declaration, such as a module's own helpers, and by mangled
    // names that cannot be decoded.
    return bare[0] == '_' ? bare.substr(1) : bare;
}

ModuleTableBlocks buildModuleTables(const Universe& u, const LinkedModule& lm, const TableOptions& options) {
    return ModuleTables(u, lm, options).build();
}

LinkedCode LinkedCode::fromObject(const CoffObject& obj) {
    LinkedCode c;
    // Section numbers start at 1 and 0 means that there is none, hence the - 1 below. A module
    // must have code, but it may do without variables.
    int text = obj.sectionNumber(".text");
    int data = obj.sectionNumber(".data");
    if (!text) throw DeclError(obj.path + ": no .text section");
    c.codeSize = c.codeEnd = obj.sections[text - 1].size;
    if (data) c.dataSize = obj.sections[data - 1].size;
    for (const CoffSymbol& s : obj.symbols) {
        // The values serve as offsets from the start of the section. Static variables are taken
        // too, except names that begin with a dot, such as the section's own symbol.
        if (s.section == text && s.isFunction()) c.codeSymbols[s.name] = s.value;
        else if (data && s.section == data && (s.isExternal() || (s.isStatic() && s.name[0] != '.'))) c.dataSymbols[s.name] = s.value;
    }
    return c;
}

}  // namespace vt::sdk
