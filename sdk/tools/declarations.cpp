/*
 * Reads the declaration lists of modules, checks them against one another and writes them back as
 * symbol files. parseDeclarations splits lines into tokens with Line and fills a ModuleDecl, whose
 * type references stay as written. The modules are collected in a Universe, and addSymbolFiles
 * adds the ones they import. Universe::resolve comes after that: it completes the references in
 * place, then computes extension levels, checks containment and layout, and computes fingerprints,
 * each pass relying on those before it. Sizes, pointer counts and writeSymbolFile expect a
 * resolved universe. Errors are thrown as DeclError, mostly with file and line.
 */
#include "declarations.h"

#include <cctype>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "../abi/refblock.h"
#include "fingerprint.h"

namespace vt::sdk {

namespace {

// ptr and anyptr have the same size and C++ type, but isPointer accepts just anyptr, so a ptr adds
// nothing to a pointer count. The C++ type of anyrec is void because the interface writer appends
// "*" to the type of a record parameter.
const BasicType basicTypes[] = {
    {"bool", 1, abi::basicBool, "uint8_t", "bool"},          {"char8", 1, abi::basicChar8, "char", "char"},
    {"char16", 2, abi::basicChar16, "uint16_t", "char16_t"}, {"int8", 1, abi::basicInt8, "int8_t", "int8_t"},
    {"int16", 2, abi::basicInt16, "int16_t", "int16_t"},     {"int32", 4, abi::basicInt32, "int32_t", "int32_t"},
    {"int64", 8, abi::basicInt64, "int64_t", "int64_t"},     {"set", 4, abi::basicSet, "uint32_t", "uint32_t"},
    {"real32", 4, abi::basicReal32, "float", "float"},       {"real64", 8, abi::basicReal64, "double", "double"},
    {"ptr", 4, abi::basicAnyPointer, "void *", "void*"},     {"anyrec", 4, abi::basicAnyRecord, "void", "void"},
    {"anyptr", 4, abi::basicPointer, "void *", "void*"},
};

// A value parameter takes whole words of the stack.
int basicBytes(const std::string& b) { return basicType(b)->size > 4 ? 8 : 4; }

// The tokens of one line.
class Line {
public:
    // Splits the whole line at once, so a stray "^" is reported before any parsing. The path is
    // kept by reference and must outlive the Line.
    Line(const std::string& path, int number, const std::string& text) : path_(path), number_(number) {
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            // A comment may start anywhere in the line, so no token can contain "#";
            // parseGivenFprints relies on that for its keys.
            if (c == '#') break;
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t j = i;
                while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
                tokens_.push_back(text.substr(i, j - i));
                i = j;
            } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < text.size() &&
                                                                        std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
                // Starting at i + 1 steps over a minus sign or the first digit. Letters are taken
                // too, so that 0x1F is one token, and 12ab becomes one token that integer()
                // refuses instead of a 12 followed by a name.
                size_t j = i + 1;
                while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
                tokens_.push_back(text.substr(i, j - i));
                i = j;
            } else if (c == '^') {
                // Part of a record name behind a pointer type, as in "Hook^".
                if (tokens_.empty()) fail("stray ^");
                // Joined to the token before it even across spaces, so "Hook ^" reads as "Hook^".
                tokens_.back() += '^';
                ++i;
            } else {
                // Any other character is a token by itself, so punctuation needs no spaces: "@8"
                // gives "@" and "8".
                tokens_.push_back(std::string(1, c));
                ++i;
            }
        }
    }

    // Being noreturn lets integer() end in a call of it without returning a value.
    [[noreturn]] void fail(const std::string& what) const {
        throw DeclError(path_ + ":" + std::to_string(number_) + ": " + what);
    }
    bool atEnd() const { return pos_ >= tokens_.size(); }
    // At the end of the line this gives an empty string. Tokens are at least one character long,
    // so it equals none of them, and accept() of a keyword simply fails there.
    const std::string& peek() const {
        static const std::string none;
        return atEnd() ? none : tokens_[pos_];
    }
    std::string next(const char* what) {
        if (atEnd()) fail(std::string("expected ") + what);
        return tokens_[pos_++];
    }
    // Moves on only when the token matches, so callers can try one alternative after another on
    // the same token.
    bool accept(const std::string& t) {
        if (peek() != t) return false;
        ++pos_;
        return true;
    }
    void expect(const std::string& t) {
        if (!accept(t)) fail("expected \"" + t + "\"" + (atEnd() ? "" : " before \"" + peek() + "\""));
    }
    std::string identifier(const char* what) {
        std::string t = next(what);
        // Testing the first character is enough: the constructor lets a token that starts this way
        // go on with letters, digits and underscores, and perhaps a closing "^". Keywords pass as
        // well, so a parameter may be called "var".
        if (!std::isalpha(static_cast<unsigned char>(t[0])) && t[0] != '_') fail(std::string("expected ") + what + ", not \"" + t + "\"");
        if (t.size() > maxNameLength) fail(std::string(what) + " longer than " + std::to_string(maxNameLength) + " bytes");
        return t;
    }
    // A 32-bit number; constants and fingerprints may also be written as unsigned words.
    int32_t integer(const char* what, bool word = false) {
        std::string t = next(what);
        try {
            size_t used = 0;
            // Base 0 takes the base from the prefix: 0x10 is 16, 010 is 8 and 10 is 10.
            long long v = std::stoll(t, &used, 0);
            // stoll stops at the first character it cannot use, so used tells whether the whole
            // token was a number. With word set, values up to 4294967295 pass and keep their bits
            // in the cast: 0xFFFFFFFF becomes -1.
            if (used != t.size() || v < INT32_MIN || v > (word ? UINT32_MAX : INT32_MAX)) fail(std::string("bad ") + what + " \"" + t + "\"");
            return static_cast<int32_t>(v);
        } catch (const std::logic_error&) {
            // stoll throws invalid_argument without digits and out_of_range beyond 64 bits; both
            // are logic errors and end in the same message as above.
            fail(std::string("bad ") + what + " \"" + t + "\"");
        }
    }
    // Called at the end of each declaration line, so that leftover words are an error rather than
    // ignored.
    void done() const {
        if (!atEnd()) fail("unexpected \"" + peek() + "\"");
    }
    int number() const { return number_; }

private:
    const std::string& path_;
    int number_;
    std::vector<std::string> tokens_;
    size_t pos_ = 0;
};

// anyrec, a record of any type, is only a parameter passed by reference.
TypeRef parseType(Line& l, bool parameter = false) {
    // Builds the reference as it is written. Whether the named type exists, and is a record where
    // one is needed, is left to resolveRef, since it may be declared further down or in another
    // module.
    TypeRef t;
    if (l.accept("array")) {
        t.kind = TypeRef::Kind::array;
        // A length of 0 stands for an open array from here on, which is why a written length must
        // be positive.
        if (!l.accept("of")) {
            t.length = l.integer("array length");
            if (t.length <= 0) l.fail("array length must be positive");
            l.expect("of");
        }
        // The parameter flag is not passed on, so "array of anyrec" is refused even in a parameter
        // list.
        t.elem = std::make_shared<TypeRef>(parseType(l));
    } else if (l.accept("pointer")) {
        l.expect("to");
        t.kind = TypeRef::Kind::pointer;
        t.elem = std::make_shared<TypeRef>(parseType(l));
        if (t.elem->kind != TypeRef::Kind::named) l.fail("a pointer points to a named record type");
    } else {
        std::string name = l.identifier("type");
        // Basic names are looked up first, so an unqualified name that equals one of them does not
        // reach a declared type.
        if (basicType(name)) {
            if (name == "anyrec" && !parameter) l.fail("anyrec is only a parameter passed by reference");
            t.basic = name;
        } else {
            t.kind = TypeRef::Kind::named;
            if (l.accept(".")) {
                t.module = name;
                t.name = l.identifier("type name");
            } else {
                // The module stays empty for a type of the same module; resolveRef fills it in.
                t.name = name;
            }
        }
    }
    return t;
}

// Reads "(in a: int32, b: M.T): bool", where the result is optional and the parentheses are not.
Signature parseSignature(Line& l) {
    Signature s;
    l.expect("(");
    if (!l.accept(")")) {
        do {
            Param p;
            p.name = l.identifier("parameter name");
            // A mode word followed by ":" is the parameter's name, as in "var: int32".
            if (l.peek() != ":") {
                if (p.name == "in") p.mode = Param::Mode::in;
                else if (p.name == "out") p.mode = Param::Mode::out;
                else if (p.name == "var") p.mode = Param::Mode::var;
                else l.fail("expected \":\" after parameter " + p.name);
                p.name = l.identifier("parameter name");
            }
            l.expect(":");
            p.type = parseType(l, true);
            // parseType lets anyrec through for parameters, as it does not know the mode; without
            // a mode word there is no reference to pass, so it is refused here.
            if (p.type.basic == "anyrec" && p.mode == Param::Mode::value) l.fail("anyrec is only a parameter passed by reference");
            s.params.push_back(std::move(p));
        } while (l.accept(","));
        l.expect(")");
    }
    // Parsed without the parameter flag, so a result cannot be anyrec.
    if (l.accept(":")) s.result = parseType(l);
    return s;
}

// The "fprint=N" and "fprint2=N" that a symbol file writes after an object.
void parseGivenFprints(Line& l, ModuleDecl& m, const std::string& name) {
    // Both are optional, but fprint2 must come after fprint, the order in which writeSymbolFile
    // writes them.
    for (const char* key : {"fprint", "fprint2"}) {
        if (!l.accept(key)) continue;
        l.expect("=");
        // The second fingerprint is kept under "NAME#2", which cannot clash with a declared name.
        // resolve() splits the key again and compares the value.
        m.givenFprints[key == std::string("fprint") ? name : name + "#2"] = l.integer("fingerprint", true);
    }
}

void parseRecordHead(Line& l, TypeDecl& t) {
    t.form = TypeDecl::Form::record;
    // The base may be a record or a pointer to one; baseOf tells them apart once the references
    // are resolved.
    if (l.accept("extends")) t.base = parseType(l);
    l.expect("size");
    t.size = l.integer("record size");
    // -1 passes here, and the layout checks then leave out the comparisons that need a known size.
    if (t.size < -1 || t.size > maxObjectSize)
        l.fail("record size " + std::to_string(t.size) + ": a record has 0 to " + std::to_string(maxObjectSize) +
               " bytes, or -1 when it may not be allocated");
}

const char* modeText(Param::Mode m) {
    switch (m) {
        case Param::Mode::in: return "in ";
        case Param::Mode::out: return "out ";
        case Param::Mode::var: return "var ";
        default: return "";
    }
}

// Without names this is the canonical form, such as "(in int32,var M.T):bool". With names it is
// what parseSignature reads back, such as "(in a: int32, var b: M.T): bool".
std::string signatureText(const Signature& s, bool withNames) {
    std::string out = "(";
    for (size_t i = 0; i < s.params.size(); ++i) {
        if (i) out += withNames ? ", " : ",";
        out += modeText(s.params[i].mode);
        if (withNames) out += s.params[i].name + ": ";
        out += s.params[i].type.canonical();
    }
    out += ")";
    if (s.result) out += (withNames ? ": " : ":") + s.result->canonical();
    return out;
}

}  // namespace

// Null means that the name is no basic type, which parseType uses as its test. Callers that use
// the result unchecked pass the basic member of a reference, which parseType sets after this
// lookup succeeded.
const BasicType* basicType(const std::string& name) {
    for (const BasicType& b : basicTypes)
        if (name == b.name) return &b;
    return nullptr;
}

// The text can be read again by parseType, as in "array 4 of pointer to M.T". A reference that is
// not yet resolved comes out without its module.
std::string TypeRef::canonical() const {
    switch (kind) {
        case Kind::basic: return basic;
        case Kind::named: return module.empty() ? name : module + "." + name;
        case Kind::array:
            return (length ? "array " + std::to_string(length) + " of " : std::string("array of ")) + elem->canonical();
        case Kind::pointer: return "pointer to " + elem->canonical();
    }
    return {};
}

std::string Signature::canonical() const { return signatureText(*this, false); }

// Also finds the records behind pointer types, by names such as "Hook^". The types are held by
// unique_ptr, so the result stays valid when the module is moved.
const TypeDecl* ModuleDecl::findType(const std::string& n) const {
    for (const auto& t : types)
        if (t->name == n) return t.get();
    return nullptr;
}

ModuleDecl parseDeclarations(const std::string& path, const std::string& text) {
    ModuleDecl m;
    m.path = path;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    TypeDecl* record = nullptr;  // the record that field and method lines belong to
    // Constants, variables, procedures and types share one set of names, and so do the records
    // behind pointer types. The fingerprint check in resolve() looks a name up in all of these
    // lists and depends on it.
    std::set<std::string> names;
    auto declare = [&](Line& l, const std::string& name) {
        if (!names.insert(name).second) l.fail("\"" + name + "\" is declared twice");
    };
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so messages give the line's true
        // number.
        Line l(path, ++number, raw);
        if (l.atEnd()) continue;
        std::string kw = l.next("keyword");
        if (m.name.empty() && kw != "module") l.fail("a declaration list starts with \"module NAME\"");
        if (kw == "module") {
            if (!m.name.empty()) l.fail("a second module line");
            m.name = l.identifier("module name");
        } else if (kw == "import") {
            while (!l.atEnd()) m.imports.push_back(l.identifier("module name"));
        } else if (kw == "terminator") {
            m.terminator = true;
        } else if (kw == "const") {
            ConstDecl c;
            c.name = l.identifier("constant name");
            declare(l, c.name);
            l.expect("=");
            c.value = l.integer("constant value", true);
            parseGivenFprints(l, m, c.name);
            m.consts.push_back(c);
            // A field or method line after this one belongs to no record and is refused; variables
            // and procedures end a record in the same way.
            record = nullptr;
        } else if (kw == "var" || kw == "global") {
            VarDecl v;
            v.line = number;
            // "global" has the same syntax but declares a variable that writeSymbolFile leaves
            // out.
            v.exported = kw == "var";
            v.name = l.identifier("variable name");
            declare(l, v.name);
            l.expect(":");
            v.type = parseType(l);
            // The two attributes may come in either order; peek() makes sure that next() returns
            // one of them.
            while (l.peek() == "readonly" || l.peek() == "iptr") {
                (l.next("attribute") == "readonly" ? v.readOnly : v.interfacePointer) = true;
            }
            if (v.readOnly && !v.exported) l.fail("only exported variables are read-only");
            parseGivenFprints(l, m, v.name);
            m.vars.push_back(std::move(v));
            record = nullptr;
        } else if (kw == "proc") {
            ProcDecl p;
            p.line = number;
            p.name = l.identifier("procedure name");
            declare(l, p.name);
            p.sig = parseSignature(l);
            parseGivenFprints(l, m, p.name);
            m.procs.push_back(std::move(p));
            record = nullptr;
        } else if (kw == "type") {
            auto t = std::make_unique<TypeDecl>();
            t->module = m.name;
            t->line = number;
            t->name = l.identifier("type name");
            declare(l, t->name);
            l.expect("=");
            // Ends the previous record before the form is known; the record branches below set it
            // anew.
            record = nullptr;
            if (l.accept("procedure")) {
                t->form = TypeDecl::Form::procedure;
                t->sig = parseSignature(l);
            } else if (l.accept("array")) {
                t->form = TypeDecl::Form::array;
                if (!l.accept("of")) {
                    t->length = l.integer("array length");
                    if (t->length <= 0) l.fail("array length must be positive");
                    l.expect("of");
                }
                t->target = parseType(l);
            } else if (l.accept("pointer")) {
                l.expect("to");
                t->form = TypeDecl::Form::pointer;
                // One line declares two types here. "type Hook = pointer to record size 8" makes a
                // hidden record "Hook^" of 8 bytes and a pointer type Hook to it, and the field
                // and method lines that follow go to "Hook^".
                if (l.accept("record")) {
                    auto r = std::make_unique<TypeDecl>();
                    r->module = m.name;
                    r->line = number;
                    r->name = t->name + "^";
                    r->hidden = true;
                    declare(l, r->name);
                    parseRecordHead(l, *r);
                    t->target.kind = TypeRef::Kind::named;
                    t->target.name = r->name;
                    // The record is owned through a unique_ptr, so this address survives both the
                    // move into m.types and later growth of that vector.
                    record = r.get();
                    m.types.push_back(std::move(r));
                } else {
                    t->target = parseType(l);
                    if (t->target.kind != TypeRef::Kind::named) l.fail("a pointer points to a named record type");
                }
            } else if (l.accept("record")) {
                parseRecordHead(l, *t);
                record = t.get();
            } else {
                l.fail("expected procedure, array, pointer or record");
            }
            // Attributes stand before the fingerprints, the order that writeSymbolFile keeps.
            while (l.peek() == "hidden" || l.peek() == "untraced") {
                if (l.next("attribute") == "hidden") t->hidden = true;
                else if (t->form == TypeDecl::Form::pointer) t->untraced = true;
                else l.fail("only pointer types are untraced");
            }
            parseGivenFprints(l, m, t->name);
            // A pointer type with its own record carries up to four fingerprints in one line:
            // first the pointer's two, then the record's.
            if (record && record != t.get()) parseGivenFprints(l, m, record->name);
            m.types.push_back(std::move(t));
        } else if (kw == "field" || kw == "method" || kw == "finalizer") {
            // These lines continue the latest record type, so their order in the text matters.
            if (!record) l.fail("\"" + kw + "\" outside a record type");
            if (kw == "field") {
                Field f;
                f.line = number;
                f.name = l.identifier("field name");
                // Compares with the fields of this record alone; those of a base type are not
                // known yet.
                for (const Field& g : record->fields)
                    if (g.name == f.name) l.fail("field \"" + f.name + "\" is declared twice");
                l.expect(":");
                f.type = parseType(l);
                l.expect("@");
                f.offset = l.integer("field offset");
                while (l.peek() == "readonly" || l.peek() == "iptr" || l.peek() == "hidden") {
                    std::string a = l.next("attribute");
                    (a == "readonly" ? f.readOnly : a == "iptr" ? f.interfacePointer : f.hidden) = true;
                }
                // The upper end is checked in checkLayout, which knows the size of the field's
                // type.
                if (f.offset < 0) l.fail("field \"" + f.name + "\" lies outside the record");
                record->fields.push_back(std::move(f));
            } else if (kw == "method") {
                Method me;
                me.line = number;
                me.slot = l.integer("method slot");
                if (me.slot < 1) l.fail("method slots start at 1; slot 0 is the finalizer");
                if (me.slot > maxMethodSlot) l.fail("method slot " + std::to_string(me.slot) + " above " + std::to_string(maxMethodSlot));
                me.name = l.identifier("method name");
                me.sig = parseSignature(l);
                me.abstract = l.accept("abstract");
                // Slots are unique within one record's own list. A slot that a base type declares
                // as well is not refused here.
                for (const Method& o : record->methods)
                    if (o.slot == me.slot) l.fail("slot " + std::to_string(me.slot) + " is declared twice");
                record->methods.push_back(std::move(me));
            } else {
                record->finalizer = true;
            }
        } else {
            l.fail("unknown keyword \"" + kw + "\"");
        }
        // Applies to each kind of line, so words after "finalizer" or "terminator" are errors too.
        l.done();
    }
    // Reached by a text that is empty or holds nothing but comments, since any other first line
    // must name the module.
    if (m.name.empty()) throw DeclError(path + ": empty declaration list");
    return m;
}

ModuleDecl readDeclarations(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw DeclError(path + ": cannot be opened");
    std::stringstream s;
    s << in.rdbuf();
    return parseDeclarations(path, s.str());
}

// Refusing a second module of the same name makes the lookup by name unambiguous. Modules are held
// by pointer, so references from module() stay valid as more are added.
void Universe::add(ModuleDecl m) {
    for (const auto& o : modules_)
        if (o->name == m.name) throw DeclError(m.path + ": module " + m.name + " is declared twice");
    modules_.push_back(std::make_unique<ModuleDecl>(std::move(m)));
}

const ModuleDecl& Universe::module(const std::string& name) const {
    for (const auto& m : modules_)
        if (m->name == name) return *m;
    throw DeclError("module " + name + " is not declared");
}

// The reference must be resolved: with its module name still empty, module() throws.
const TypeDecl& Universe::type(const TypeRef& named) const {
    const TypeDecl* t = module(named.module).findType(named.name);
    if (!t) throw DeclError("type " + named.canonical() + " is not declared");
    return *t;
}

// Null means basic, or an array or pointer written in place. A named type that is not declared
// throws instead.
const TypeDecl* Universe::typeOf(const TypeRef& t) const {
    return t.kind == TypeRef::Kind::named ? &type(t) : nullptr;
}

// True for the pointers that pointerCount counts: those written in place, anyptr and declared
// pointer types not marked untraced.
bool Universe::isPointer(const TypeRef& t) const {
    if (t.kind == TypeRef::Kind::pointer) return true;
    if (t.kind == TypeRef::Kind::basic) return t.basic == "anyptr";
    const TypeDecl* d = typeOf(t);
    return d && d->form == TypeDecl::Form::pointer && !d->untraced;
}

// anyrec counts as a record, so that it is passed as address and tag like any other record
// parameter.
bool Universe::isRecord(const TypeRef& t) const {
    if (t.kind == TypeRef::Kind::basic) return t.basic == "anyrec";
    const TypeDecl* d = typeOf(t);
    return d && d->form == TypeDecl::Form::record;
}

// The stack bytes of one parameter: an int64 by value takes 8, "var x: int64" takes 4 for its
// address, and "array of char8" takes 8 in any mode.
int Universe::paramBytes(const Param& p) const {
    bool openArray = p.type.kind == TypeRef::Kind::array && p.type.length == 0;
    // For a named type the declaration decides, so a declared open array is treated like one
    // written in place.
    if (const TypeDecl* d = typeOf(p.type)) openArray = d->form == TypeDecl::Form::array && d->length == 0;
    if (openArray || isRecord(p.type)) return 8;  // address and length, or address and tag
    if (p.mode != Param::Mode::value) return 4;
    if (p.type.kind == TypeRef::Kind::basic) return basicBytes(p.type.basic);
    return 4;  // pointers, procedures, and fixed arrays passed as their address
}

// The receiver adds one address. A method with a real64 by value and a var int32 comes to 4 + 8 +
// 4 = 16 bytes.
int Universe::signatureBytes(const Signature& s, bool receiver) const {
    int n = receiver ? 4 : 0;
    for (const Param& p : s.params) n += paramBytes(p);
    return n;
}

namespace {

// Products and sums of sizes and counts, kept just above the largest allowed value.
int64_t bounded(int64_t v) { return std::min(v, maxObjectSize + 1); }

}  // namespace

// An open array has length 0 and so size 0; checkLayout refuses it wherever a real size is needed.
int64_t Universe::sizeOf(const TypeRef& t) const {
    switch (t.kind) {
        case TypeRef::Kind::basic: return basicType(t.basic)->size;
        case TypeRef::Kind::pointer: return 4;
        // The element's size is already capped, so nested arrays cannot build up a product over
        // several levels.
        case TypeRef::Kind::array: return bounded(t.length * sizeOf(*t.elem));
        case TypeRef::Kind::named: break;
    }
    const TypeDecl& d = type(t);
    switch (d.form) {
        case TypeDecl::Form::record: return d.size;
        case TypeDecl::Form::array: return bounded(d.length * sizeOf(d.target));
        default: return 4;
    }
}

// With interface false this counts the pointers that isPointer accepts, otherwise the fields
// marked iptr. Arrays multiply: three records with two such pointers each give 6. It recurses
// through what a type contains, so checkContainment has to run first.
int64_t Universe::pointerCount(const TypeRef& t, bool interface) const {
    if (!interface && isPointer(t)) return 1;
    const TypeDecl* d = typeOf(t);
    if (d && d->form == TypeDecl::Form::record) return recordPointerCount(*d, interface);
    if (t.kind == TypeRef::Kind::array) return bounded(t.length * pointerCount(*t.elem, interface));
    if (d && d->form == TypeDecl::Form::array) return bounded(d->length * pointerCount(d->target, interface));
    return 0;
}

// Counts the base type's pointers as well, since an extended record begins with its base.
int64_t Universe::recordPointerCount(const TypeDecl& r, bool interface) const {
    int64_t n = 0;
    if (const TypeDecl* b = baseOf(r)) n = recordPointerCount(*b, interface);
    for (const Field& f : r.fields) {
        // A field marked iptr is one interface pointer whatever its declared type: the bool adds 1
        // in that count and 0 in the other.
        if (f.interfacePointer) n += interface;
        else n = bounded(n + pointerCount(f.type, interface));
    }
    return n;
}

// The sdk:: prefix is needed here and below: inside the class the member's own name hides the free
// function.
int32_t Universe::typeFingerprint(const TypeRef& t) const { return sdk::typeFingerprint(*this, t); }

int32_t Universe::signatureFingerprint(const Signature& s) const { return sdk::signatureFingerprint(*this, s); }

// Changes the reference in place: an empty module name becomes that of the module where the
// reference stands.
void Universe::resolveRef(const ModuleDecl& m, TypeRef& t, int line) {
    auto fail = [&](const std::string& what) -> void {
        throw DeclError(m.path + ":" + std::to_string(line) + ": " + what);
    };
    switch (t.kind) {
        case TypeRef::Kind::basic: return;
        case TypeRef::Kind::array:
        // The element goes first, because the record test at the end looks it up by its module.
        case TypeRef::Kind::pointer: resolveRef(m, *t.elem, line); break;
        case TypeRef::Kind::named: {
            if (t.module.empty()) t.module = m.name;
            const ModuleDecl* owner = nullptr;
            for (const auto& o : modules_)
                if (o->name == t.module) owner = o.get();
            if (!owner) fail("module " + t.module + " is not declared");
            // The import must be direct: if A imports B and B imports C, A still cannot name a
            // type of C.
            if (owner != &m) {
                bool imported = false;
                for (const std::string& i : m.imports) imported |= i == t.module;
                if (!imported) fail("type " + t.canonical() + " comes from a module that is not imported");
            }
            if (!owner->findType(t.name)) fail("type " + t.canonical() + " is not declared");
            break;
        }
    }
    if (t.kind == TypeRef::Kind::pointer && !isRecord(*t.elem)) fail(t.elem->canonical() + " is not a record type");
}

void Universe::resolveSignature(const ModuleDecl& m, Signature& s, int line) {
    for (Param& p : s.params) resolveRef(m, p.type, line);
    if (s.result) resolveRef(m, *s.result, line);
}

// Returns null for a record without a base. A base given as a pointer type means the record behind
// it, so "extends Hook" extends "Hook^". The references must be resolved, including the pointer's
// own target.
const TypeDecl* Universe::baseOf(const TypeDecl& record) const {
    if (!record.base) return nullptr;
    const TypeDecl* b = &type(*record.base);
    if (b->form == TypeDecl::Form::pointer) b = &type(b->target);
    if (b->form != TypeDecl::Form::record)
        throw DeclError(record.qualified() + ": extends " + record.base->canonical() + ", which is no record");
    return b;
}

// Computes the levels of the bases first and adds one per step: with C extending B and B extending
// A, they are A 0, B 1 and C 2. Doing it again for a shared base gives the same value.
void Universe::computeLevel(TypeDecl& t, int depth) {
    if (!t.base) return;
    // A cyclic extension never reaches a type without a base, so the depth count is what ends the
    // recursion.
    if (depth > 15) throw DeclError(t.qualified() + ": extension level above 15 or a cyclic extension");
    // baseOf returns a const reference, but the types belong to this universe and were not created
    // const, so the level may be written.
    TypeDecl& b = const_cast<TypeDecl&>(*baseOf(t));
    computeLevel(b, depth + 1);
    t.level = b.level + 1;
}

// No record or array contains itself by value: sizes, pointer offsets and
// fingerprints are computed through what a type contains.
void Universe::checkContainment() const {
    // A type without a mark has not been visited, an open one is still being followed, and a done
    // one need not be followed again.
    enum class Mark { open, done };
    std::map<const TypeDecl*, Mark> marks;
    std::function<void(const TypeDecl&)> visit;
    std::function<void(const TypeRef&, const TypeDecl&)> follow = [&](const TypeRef& t, const TypeDecl& from) {
        if (t.kind == TypeRef::Kind::array) return follow(*t.elem, from);
        const TypeDecl* d = typeOf(t);
        // Pointers and procedures take 4 bytes whatever they refer to, so a record may hold a
        // pointer to itself.
        if (!d || (d->form != TypeDecl::Form::record && d->form != TypeDecl::Form::array)) return;
        auto it = marks.find(d);
        // Meeting an open type closes a circle. If A has a field of type B and B an array of A,
        // visiting A opens both, and the step from B back to A fails.
        if (it != marks.end() && it->second == Mark::open)
            throw DeclError(module(from.module).path + ":" + std::to_string(from.line) + ": " + from.name + " contains " + d->qualified() +
                            ", which contains " + from.name + " (a type cannot contain itself)");
        if (it == marks.end()) visit(*d);
    };
    visit = [&](const TypeDecl& d) {
        marks[&d] = Mark::open;
        if (d.form == TypeDecl::Form::array) follow(d.target, d);
        for (const Field& f : d.fields) follow(f.type, d);
        marks[&d] = Mark::done;
    };
    // A type that was reached through another one is already marked and is not visited twice.
    for (const auto& m : modules_)
        for (const auto& t : m->types)
            if (!marks.count(t.get())) visit(*t);
}

// Runs after checkContainment, because the sizes and pointer counts used here recurse through
// fields and elements.
void Universe::checkLayout(const ModuleDecl& m) const {
    auto fail = [&](int line, const std::string& what) { throw DeclError(m.path + ":" + std::to_string(line) + ": " + what); };
    // Covers both an open array written in place and a declared one.
    auto isOpen = [&](const TypeRef& t) {
        const TypeDecl* d = typeOf(t);
        return (t.kind == TypeRef::Kind::array && t.length == 0) || (d && d->form == TypeDecl::Form::array && d->length == 0);
    };
    // An open array is only a parameter: not a field, a variable or the element of a fixed array.
    auto whole = [&](const TypeRef& t, int line, const std::string& what) {
        if (isOpen(t)) fail(line, what + ": an open array is only a parameter");
        // Looks at each level of nested arrays, so "array 3 of array of int32" is refused although
        // its outer array is fixed.
        for (const TypeRef* e = &t; e->kind == TypeRef::Kind::array; e = e->elem.get())
            if (isOpen(*e->elem)) fail(line, what + ": an open array is only a parameter");
        // Capped sizes stop at maxObjectSize + 1, which is still large enough to fail here.
        if (sizeOf(t) > maxObjectSize) fail(line, what + " is larger than " + std::to_string(maxObjectSize) + " bytes");
        for (bool interface : {false, true})
            if (pointerCount(t, interface) > maxPointers)
                fail(line, what + " holds more than " + std::to_string(maxPointers) + (interface ? " interface" : "") + " pointers");
    };
    for (const auto& t : m.types) {
        if (t->form == TypeDecl::Form::array) {
            if (isOpen(t->target)) fail(t->line, t->name + ": an open array is only a parameter");
            // whole() takes a reference, so one to the declared type itself is made, with the
            // length included.
            TypeRef self;
            self.kind = TypeRef::Kind::named;
            self.module = m.name;
            self.name = t->name;
            // A declared open array is allowed, as it may be the type of a parameter.
            if (t->length) whole(self, t->line, t->name);
        }
        if (t->form != TypeDecl::Form::record) continue;
        const TypeDecl* b = baseOf(*t);
        // A size of -1 on either side gives nothing to compare.
        if (b && b->size >= 0 && t->size >= 0 && t->size < b->size)
            fail(t->line, t->name + " has " + std::to_string(t->size) + " bytes, fewer than its base type " + b->qualified() + " (" +
                              std::to_string(b->size) + ")");
        // Fields start where the base ends: with a base of 12 bytes, offset 8 is refused and 12
        // passes. A base of size -1 reserves nothing.
        int64_t baseEnd = b && b->size > 0 ? b->size : 0;
        // A record of size -1 has no end of its own, so its fields are held to the largest object
        // size.
        int64_t limit = t->size >= 0 ? t->size : maxObjectSize;
        for (const Field& f : t->fields) {
            std::string what = "field \"" + f.name + "\"";
            whole(f.type, f.line, what);
            int64_t size = sizeOf(f.type);
            if (f.offset < baseEnd)
                fail(f.line, what + " at offset " + std::to_string(f.offset) + " overlaps the " + std::to_string(baseEnd) +
                                 " bytes of the base type " + b->qualified());
            // The sum is taken in 64 bits. In a record of 12 bytes an int32 at offset 8 ends at 12
            // and fits; at offset 10 it ends at 14 and fails.
            if (f.offset + size > limit)
                fail(f.line, what + " (offset " + std::to_string(f.offset) + ", " + std::to_string(size) + " bytes) lies outside the record " +
                                 t->name + " of " + std::to_string(limit) + " bytes");
        }
        // Fields that pass one by one, together with the base type's, may still hold too many
        // pointers.
        for (bool interface : {false, true})
            if (recordPointerCount(*t, interface) > maxPointers)
                fail(t->line, t->name + " holds more than " + std::to_string(maxPointers) + (interface ? " interface" : "") + " pointers");
    }
    for (const VarDecl& v : m.vars) whole(v.type, v.line, "variable " + v.name);
}

void Universe::resolve() {
    for (auto& m : modules_) {
        // Called for its exception alone: an import that was not added stops the resolution here.
        for (const std::string& i : m->imports) module(i);
        for (auto& t : m->types) {
            // Types other than procedures have an empty signature, for which this does nothing.
            resolveSignature(*m, t->sig, t->line);
            if (t->form == TypeDecl::Form::array || t->form == TypeDecl::Form::pointer) resolveRef(*m, t->target, t->line);
            // resolveRef tests just the pointers written in place, while the target of a declared
            // pointer type is a plain name, so it needs a test of its own.
            if (t->form == TypeDecl::Form::pointer && !isRecord(t->target))
                throw DeclError(m->path + ":" + std::to_string(t->line) + ": " + t->name + " must point to a record type");
            if (t->base) resolveRef(*m, *t->base, t->line);
            for (Field& f : t->fields) resolveRef(*m, f.type, f.line);
            for (Method& me : t->methods) resolveSignature(*m, me.sig, me.line);
        }
        for (VarDecl& v : m->vars) resolveRef(*m, v.type, v.line);
        for (ProcDecl& p : m->procs) resolveSignature(*m, p.sig, p.line);
    }
    // A separate pass over all modules, because a base may be a pointer type of a module that
    // comes later, whose target has to be resolved by then.
    for (auto& m : modules_)
        for (auto& t : m->types) computeLevel(*t, 0);

    checkContainment();
    for (auto& m : modules_) checkLayout(*m);
    // The comparison below reads the types' fprint and fprint2, so this has to come first.
    computeTypeFingerprints(*this);
    // A symbol file's recorded fingerprints must be what the declarations give.
    for (auto& m : modules_) {
        for (const auto& [name, fp] : m->givenFprints) {
            // Undoes the key of parseGivenFprints: "Hook^#2" is the second fingerprint of "Hook^".
            bool second = name.size() > 2 && name.compare(name.size() - 2, 2, "#2") == 0;
            std::string base = second ? name.substr(0, name.size() - 2) : name;
            // A name is declared once per module, so at most one of the following lookups sets
            // this.
            int32_t actual = 0;
            if (const TypeDecl* t = m->findType(base)) actual = second ? t->fprint2 : t->fprint;
            for (const ConstDecl& c : m->consts)
                if (c.name == base) actual = constantFingerprint(c.value);
            for (const VarDecl& v : m->vars)
                if (v.name == base) actual = typeFingerprint(v.type);
            for (const ProcDecl& p : m->procs)
                if (p.name == base) actual = signatureFingerprint(p.sig);
            if (actual != fp) throw DeclError(m->path + ": recorded fingerprint of " + base + " does not match its declaration");
        }
    }
}

// Follows imports until nothing is missing, also those of the symbol files it reads. Modules that
// are already present are not read from disk, so their declarations take precedence over a symbol
// file.
void addSymbolFiles(Universe& u, const std::vector<std::string>& dirs) {
    std::set<std::string> present;
    std::vector<std::pair<std::string, std::string>> wanted;  // importer's file, import
    for (const auto& m : u.modules()) {
        present.insert(m->name);
        for (const std::string& i : m->imports) wanted.push_back({m->path, i});
    }
    while (!wanted.empty()) {
        auto [importer, i] = wanted.back();
        wanted.pop_back();
        // Also ends the search when modules import each other.
        if (present.count(i)) continue;
        std::string found;
        // The directories are tried in order, and the first one that has the file wins.
        for (const std::string& d : dirs)
            if (std::ifstream(d + "/" + i + ".kms")) {
                found = d + "/" + i + ".kms";
                break;
            }
        if (found.empty()) {
            std::string looked;
            for (const std::string& d : dirs) looked += (looked.empty() ? "" : ", ") + d;
            throw DeclError(importer + ": no symbol file " + i + ".kms for the import " + i +
                            (dirs.empty() ? " (no symbol directory was given)" : " in " + looked));
        }
        ModuleDecl d = readDeclarations(found);
        // Without this the import would count as present although another module was added.
        if (d.name != i) throw DeclError(found + ": holds module " + d.name + ", not " + i);
        present.insert(i);
        // The symbol file is now the importer, so a missing module is reported against the file
        // that asks for it. This and the name check read d and must come before the move below.
        for (const std::string& j : d.imports) wanted.push_back({found, j});
        u.add(std::move(d));
    }
}

// Writes text that parseDeclarations can read back. The universe must be resolved first, because
// the types' fingerprints are taken from their declarations and references are written with their
// module.
std::string writeSymbolFile(const Universe& u, const ModuleDecl& m) {
    std::ostringstream out;
    auto fp = [](int32_t v) { return " fprint=" + std::to_string(v); };
    out << "module " << m.name << "\n";
    if (!m.imports.empty()) {
        out << "import";
        for (const std::string& i : m.imports) out << " " << i;
        out << "\n";
    }
    if (m.terminator) out << "terminator\n";
    for (const ConstDecl& c : m.consts) out << "const " << c.name << " = " << c.value << fp(constantFingerprint(c.value)) << "\n";
    for (const auto& t : m.types) {
        if (t->name.back() == '^') continue;  // written with its pointer type
        out << "type " << t->name << " = ";
        const TypeDecl* record = nullptr;
        switch (t->form) {
            case TypeDecl::Form::procedure: out << "procedure" << signatureText(t->sig, true); break;
            case TypeDecl::Form::array:
                out << "array " << (t->length ? std::to_string(t->length) + " " : "") << "of " << t->target.canonical();
                break;
            case TypeDecl::Form::pointer:
                // Just the record declared together with this pointer type is written in place; a
                // pointer to any other record names it.
                if (t->target.module == m.name && t->target.name == t->name + "^") {
                    record = &u.type(t->target);
                    out << "pointer to record";
                } else {
                    out << "pointer to " << t->target.canonical();
                }
                break;
            case TypeDecl::Form::record: record = t.get(); out << "record"; break;
        }
        if (record) {
            if (record->base) out << " extends " << record->base->canonical();
            out << " size " << record->size;
        }
        // Follows the parser's order: attributes, then the pointer's fingerprints, then the
        // record's.
        if (t->untraced) out << " untraced";
        if (t->hidden) out << " hidden";
        out << fp(t->fprint) << " fprint2=" << t->fprint2;
        if (record && record != t.get()) out << fp(record->fprint) << " fprint2=" << record->fprint2;
        out << "\n";
        // Written right after the type line, since the parser adds these lines to the latest
        // record.
        if (record) {
            for (const Field& f : record->fields)
                out << "  field " << f.name << ": " << f.type.canonical() << " @" << f.offset << (f.interfacePointer ? " iptr" : "")
                    << (f.readOnly ? " readonly" : "") << (f.hidden ? " hidden" : "") << "\n";
            if (record->finalizer) out << "  finalizer\n";
            for (const Method& me : record->methods)
                out << "  method " << me.slot << " " << me.name << signatureText(me.sig, true) << (me.abstract ? " abstract" : "") << "\n";
        }
    }
    for (const VarDecl& v : m.vars) {
        // Variables declared with "global" stay private to the module, so importers do not see
        // them.
        if (!v.exported) continue;
        out << "var " << v.name << ": " << v.type.canonical() << (v.readOnly ? " readonly" : "") << (v.interfacePointer ? " iptr" : "")
            << fp(u.typeFingerprint(v.type)) << "\n";
    }
    for (const ProcDecl& p : m.procs) out << "proc " << p.name << signatureText(p.sig, true) << fp(u.signatureFingerprint(p.sig)) << "\n";
    return out.str();
}

}  // namespace vt::sdk
