#include "c_header.h"

#include <algorithm>
#include <sstream>

#include "module_tables.h"

namespace vt::sdk {

namespace {

std::string basicC(const std::string& b) { return basicType(b)->cType; }

std::string typedefName(const std::string& module, const std::string& type) { return module + "_" + sanitizedTypeName(type); }

// A field or parameter name in C: one that is a C keyword gets a trailing "_".
std::string memberName(const std::string& n) {
    static const char* const keywords[] = {"auto",     "break",  "case",    "char",   "const",    "continue", "default",
                                           "do",       "double", "else",    "enum",   "extern",   "float",    "for",
                                           "goto",     "if",     "inline",  "int",    "long",     "register", "restrict",
                                           "return",   "short",  "signed",  "sizeof", "static",   "struct",   "switch",
                                           "typedef",  "union",  "unsigned", "void",  "volatile", "while"};
    for (const char* k : keywords)
        if (n == k) return n + "_";
    return n;
}

class CHeader {
public:
    CHeader(const Universe& u, const ModuleDecl& m) : u_(u), m_(m) {}

    std::string write() {
        std::string guard = "VELTRANE_" + m_.name + "_H";
        out_ << "/* Generated from the declaration list of module " << m_.name << "; do not edit. */\n";
        out_ << "#ifndef " << guard << "\n#define " << guard << "\n\n#include <veltrane/module.h>\n";
        for (const std::string& i : m_.imports) out_ << "#include <veltrane/" << i << ".h>\n";
        out_ << "\n";
        // Read-only for importers; the module itself (compiled with VT_IMPLEMENTS_M) writes them.
        out_ << "#ifdef VT_IMPLEMENTS_" << m_.name << "\n#define " << m_.name << "_READONLY\n#else\n#define " << m_.name
             << "_READONLY const\n#endif\n";
        for (const ConstDecl& c : m_.consts) out_ << "#define " << m_.name << "_" << c.name << " ((int32_t)" << c.value << ")\n";
        for (const auto& t : m_.types)
            if (t->form == TypeDecl::Form::record) out_ << "typedef struct " << name(*t) << " " << name(*t) << ";\n";
        for (const auto& t : m_.types) {
            switch (t->form) {
                case TypeDecl::Form::pointer: out_ << "typedef " << declare(t->target, std::string("*") + name(*t)) << ";\n"; break;
                case TypeDecl::Form::array: out_ << "typedef " << declare(t->target, name(*t) + "[" + (t->length ? std::to_string(t->length) : "") + "]") << ";\n"; break;
                case TypeDecl::Form::procedure: out_ << "typedef " << function("(VT_CALL *" + name(*t) + ")", t->sig, "") << ";\n"; break;
                case TypeDecl::Form::record: break;
            }
        }
        for (const auto& t : m_.types)
            if (t->form == TypeDecl::Form::record) record(*t);
        for (const auto& t : m_.types) out_ << "extern char " << typeSymbol(m_.name, t->name) << "[];\n";
        for (const VarDecl& v : m_.vars)
            if (v.exported) out_ << "extern " << declare(v.type, (v.readOnly ? m_.name + "_READONLY " : "") + m_.name + "_" + v.name) << ";\n";
        for (const ProcDecl& p : m_.procs) out_ << function("VT_CALL " + m_.name + "_" + p.name, p.sig, "") << ";\n";
        out_ << "\n#endif\n";
        return out_.str();
    }

private:
    std::string name(const TypeDecl& t) const { return typedefName(t.module, t.name); }

    // A C declaration of the name with the type.
    std::string declare(const TypeRef& t, const std::string& n) const {
        switch (t.kind) {
            case TypeRef::Kind::basic: return basicC(t.basic) + (basicC(t.basic).back() == '*' ? "" : " ") + n;
            case TypeRef::Kind::named: return typedefName(t.module, t.name) + " " + n;
            case TypeRef::Kind::pointer: return typedefName(t.elem->module, t.elem->name) + " *" + n;
            case TypeRef::Kind::array:
                return declare(*t.elem, (n[0] == '*' ? "(" + n + ")" : n) + "[" + (t.length ? std::to_string(t.length) : "") + "]");
        }
        return n;
    }

    // Element type of an open array, or null.
    const TypeRef* openArrayElement(const TypeRef& t) const {
        if (t.kind == TypeRef::Kind::array && t.length == 0) return t.elem.get();
        if (const TypeDecl* d = u_.typeOf(t); d && d->form == TypeDecl::Form::array && d->length == 0) return &d->target;
        return nullptr;
    }

    const TypeRef* arrayElement(const TypeRef& t) const {
        if (t.kind == TypeRef::Kind::array) return t.elem.get();
        if (const TypeDecl* d = u_.typeOf(t); d && d->form == TypeDecl::Form::array) return &d->target;
        return nullptr;
    }

    // The parameters in their stack layout.
    std::string params(const Signature& s, const std::string& receiver) const {
        std::vector<std::string> out;
        if (!receiver.empty()) out.push_back(receiver);
        for (const Param& p : s.params) {
            std::string n = memberName(p.name);
            bool readOnly = p.mode == Param::Mode::in || p.mode == Param::Mode::value;
            std::string c = readOnly ? "const " : "";
            if (const TypeRef* e = openArrayElement(p.type)) {
                out.push_back(c + declare(*e, "*" + n));
                out.push_back("int32_t " + n + "_len");
            } else if (u_.isRecord(p.type)) {
                out.push_back(c + declare(p.type, "*" + n));
                out.push_back("void *" + n + "_tag");
            } else if (const TypeRef* e = arrayElement(p.type)) {
                out.push_back(c + declare(*e, "*" + n));
            } else if (p.mode != Param::Mode::value) {
                out.push_back(c + declare(p.type, "*" + n));
            } else {
                out.push_back(declare(p.type, n));
            }
        }
        if (out.empty()) return "void";
        std::string joined;
        for (const std::string& o : out) joined += (joined.empty() ? "" : ", ") + o;
        return joined;
    }

    // The names of the parameters in their stack layout, as params() declares them.
    std::vector<std::string> argNames(const Signature& s) const {
        std::vector<std::string> out;
        for (const Param& p : s.params) {
            std::string n = memberName(p.name);
            out.push_back(n);
            if (openArrayElement(p.type)) out.push_back(n + "_len");
            else if (u_.isRecord(p.type)) out.push_back(n + "_tag");
        }
        return out;
    }

    std::string function(const std::string& declarator, const Signature& s, const std::string& receiver) const {
        std::string d = declarator + "(" + params(s, receiver) + ")";
        return s.result ? declare(*s.result, d) : "void " + d;
    }

    void record(const TypeDecl& r) {
        std::string n = name(r);
        if (r.size < 0) return;  // may not be allocated: only ever reached through pointers
        std::vector<const Field*> fields;
        for (const Field& f : r.fields) fields.push_back(&f);
        std::stable_sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) { return a->offset < b->offset; });
        out_ << "struct " << n << " {\n";
        int32_t at = 0;
        int gap = 0;
        // The base type's fields come first, as a member of the base's struct
        // (named base_ when the record has a field base of its own).
        if (const TypeDecl* b = u_.baseOf(r); b && b->size > 0 && (fields.empty() || fields.front()->offset >= b->size)) {
            bool taken = std::any_of(r.fields.begin(), r.fields.end(), [](const Field& f) { return f.name == "base"; });
            out_ << "    " << name(*b) << (taken ? " base_;\n" : " base;\n");
            at = b->size;
        }
        std::vector<const Field*> members, overlapping;
        for (const Field* f : fields) {
            if (f->offset < at) {
                overlapping.push_back(f);  // overlaps the field before: reached by its offset only
                continue;
            }
            if (f->offset > at) out_ << "    char _gap" << gap++ << "[" << f->offset - at << "];\n";
            out_ << "    " << declare(f->type, memberName(f->name)) << ";\n";
            members.push_back(f);
            at = f->offset + static_cast<int32_t>(u_.sizeOf(f->type));
        }
        if (r.size > at) out_ << "    char _gap" << gap++ << "[" << r.size - at << "];\n";
        // Records lie at 4-byte boundaries; one whose size is no multiple of 4
        // keeps its exact size (the element records of 1 and 2 bytes).
        out_ << (r.size % 4 == 0 ? "} __attribute__((packed, aligned(4)));\n" : "} __attribute__((packed));\n");
        out_ << "_Static_assert(sizeof(struct " << n << ") == " << r.size << ", \"size of " << r.name << "\");\n";
        for (const Field* f : members)
            out_ << "_Static_assert(offsetof(struct " << n << ", " << memberName(f->name) << ") == " << f->offset << ", \"" << r.name << "." << f->name << "\");\n";
        for (const Field* f : overlapping) out_ << "#define " << n << "_" << f->name << "_OFFSET " << f->offset << "\n";
        std::string receiver = "void *self";
        // A record in the heap carries its tag; any other record is called with the tag that came with it.
        bool inHeap = !r.name.empty() && r.name.back() == '^';
        for (const Method& me : r.methods) {
            std::string method = n + "_" + me.name + "_method";
            out_ << "enum { " << n << "_" << me.name << "_SLOT = " << me.slot << " };\n";
            out_ << "typedef " << function("(VT_CALL *" + method + ")", me.sig, receiver) << ";\n";
            if (r.module == m_.name && !me.abstract)
                out_ << function("VT_CALL " + r.module + "_" + implementationName(r.name) + "_" + me.name, me.sig, receiver) << ";\n";
            std::string tag = inHeap ? "VT_TAG(self)" : "tag";
            out_ << "static inline " << function(r.module + "_" + implementationName(r.name) + "_" + me.name + "_call", me.sig,
                                                  inHeap ? receiver : receiver + ", const void *tag")
                 << " {\n    " << (me.sig.result ? "return " : "") << "((" << method << ")VT_SLOT(" << tag << ", " << n << "_"
                 << me.name << "_SLOT))(self";
            for (const std::string& a : argNames(me.sig)) out_ << ", " << a;
            out_ << ");\n}\n";
        }
        if (r.finalizer && r.module == m_.name) out_ << "void VT_CALL " << r.module << "_" << implementationName(r.name) << "_FINALIZE(void *self);\n";
    }

    const Universe& u_;
    const ModuleDecl& m_;
    std::ostringstream out_;
};

}  // namespace

std::string writeCHeader(const Universe& u, const ModuleDecl& m) { return CHeader(u, m).write(); }

}  // namespace vt::sdk
