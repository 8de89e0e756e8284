#include "cxx_interface.h"

#include <fstream>
#include <sstream>

#include "module_tables.h"

namespace vt::sdk {

namespace {

// A parameter name in C++: one that is a keyword gets a trailing "_".
std::string cxxName(const std::string& n) {
    static const char* const keywords[] = {
        "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const",
        "constexpr", "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern",
        "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
        "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public", "register", "return",
        "short", "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
        "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor"};
    for (const char* k : keywords)
        if (n == k) return n + "_";
    return n;
}

std::string qualified(const std::string& module, const std::string& type) {
    return "::vt::decl::" + module + "::" + sanitizedTypeName(type);
}

struct Arg {
    std::string type, name;
};

class CxxInterface {
public:
    CxxInterface(const Universe& u, const ModuleDecl& m, const Layouts& layouts) : u_(u), m_(m), layouts_(layouts) {}

    std::string writeConstants() {
        out_ << "// Generated from " << m_.name << "'s declaration list: its constants for C++. Do not edit.\n";
        out_ << "#pragma once\n#include <cstdint>\n\nnamespace vt::decl::" << m_.name << " {\n";
        constants();
        out_ << "}  // namespace vt::decl::" << m_.name << "\n";
        return out_.str();
    }

    std::string write() {
        out_ << "// Generated from " << m_.name << "'s declaration list: its interface for C++. Do not edit.\n";
        out_ << "#pragma once\n#include <cstdint>\n#include <type_traits>\n\n#include \"abi/heap.h\"\n#include \"abi/type.h\"\n";
        for (const std::string& i : layouts_.includes) out_ << "#include \"" << i << "\"\n";
        for (const std::string& i : m_.imports) out_ << "#include \"" << i << "_decl.h\"\n";
        for (const std::string& d : layouts_.declared) {
            size_t at = d.rfind("::");
            out_ << (at == d.find("::") ? "\n" : "\nnamespace " + d.substr(0, at) + " { ") << "struct " << d.substr(at + 2) << ";"
                 << (at == d.find("::") ? "" : " }");
        }
        if (!layouts_.declared.empty()) out_ << "\n";
        out_ << "\nnamespace vt::decl::" << m_.name << " {\n";
        constants();
        types();
        calls();
        out_ << "}  // namespace vt::decl::" << m_.name << "\n\n";
        prototypes();
        return out_.str();
    }

private:
    void constants() {
        for (const ConstDecl& c : m_.consts) out_ << "constexpr int32_t " << c.name << " = " << c.value << ";\n";
        for (const auto& t : m_.types) {
            if (t->form != TypeDecl::Form::record) continue;
            std::string n = sanitizedTypeName(t->name);
            out_ << "constexpr int32_t " << n << "_size = " << t->size << ";\n";
            out_ << "constexpr int " << n << "_level = " << t->level << ";\n";
            for (const Field& f : t->fields) out_ << "constexpr int32_t " << n << "_" << f.name << " = " << f.offset << ";\n";
            for (const Method& me : t->methods) out_ << "constexpr int " << n << "_" << me.name << "_slot = " << me.slot << ";\n";
        }
    }

    // Records first, so that the pointer, array and procedure types after them may name any of them.
    void types() {
        for (const auto& t : m_.types) {
            if (t->form != TypeDecl::Form::record || t->name.empty()) continue;
            std::string n = sanitizedTypeName(t->name);
            if (const std::string* layout = boundLayout(*t)) out_ << "using " << n << " = " << *layout << ";\n";
            else out_ << "struct " << n << ";\n";
        }
        for (TypeDecl::Form form : {TypeDecl::Form::pointer, TypeDecl::Form::array, TypeDecl::Form::procedure})
            for (const auto& t : m_.types) {
                if (t->form != form || t->name.empty()) continue;
                out_ << "using " << sanitizedTypeName(t->name) << " = ";
                switch (form) {
                    case TypeDecl::Form::pointer: out_ << typeId(t->target) << "*"; break;
                    case TypeDecl::Form::array: out_ << arrayId(t->target, t->length); break;
                    default: out_ << result(t->sig) << "(__stdcall*)(" << join(params(t->sig), false) << ")"; break;
                }
                out_ << ";\n";
            }
    }

    // The record that a layout binds: a record type by its name, the record behind a pointer type by the pointer's.
    const std::string* boundLayout(const TypeDecl& record) const {
        std::string name = record.name;
        if (name.size() > 1 && name.back() == '^') name.pop_back();
        auto it = layouts_.types.find(name);
        return it == layouts_.types.end() ? nullptr : &it->second;
    }

    // Every method of the module's records, called through the receiver's method slot. A record
    // in the heap carries its tag; any other record is called with the tag that came with it.
    void calls() {
        for (const auto& t : m_.types) {
            if (t->form != TypeDecl::Form::record || t->name.empty()) continue;
            bool inHeap = !t->name.empty() && t->name.back() == '^';
            for (const Method& me : t->methods) {
                std::vector<Arg> args = params(me.sig);
                std::vector<Arg> all{{"void*", "self"}};
                if (!inHeap) all.push_back({"const void*", "tag"});
                all.insert(all.end(), args.begin(), args.end());
                out_ << "inline " << result(me.sig) << " " << implementationName(t->name) << "_" << me.name << "(" << join(all, true)
                     << ") {\n    return reinterpret_cast<" << result(me.sig) << "(__stdcall*)(void*"
                     << (args.empty() ? "" : ", ") << join(args, false) << ")>(::vt::abi::methodSlot("
                     << (inHeap ? "::vt::abi::recordTag(self)" : "tag") << ", " << me.slot << "))(self";
                for (const Arg& a : args) out_ << ", " << a.name;
                out_ << ");\n}\n";
            }
        }
    }

    void prototypes() {
        out_ << "extern \"C\" {\nextern ::vt::abi::Module " << descriptorSymbol(m_.name) << ";\n";
        for (const auto& t : m_.types) {
            const char* layout = t->form == TypeDecl::Form::record    ? "RecordType"
                                 : t->form == TypeDecl::Form::array   ? "ArrayType"
                                 : t->form == TypeDecl::Form::pointer ? "PointerType"
                                                                      : "ProcType";
            out_ << "extern ::vt::abi::" << layout << " " << typeSymbol(m_.name, t->name) << ";\n";
        }
        for (const VarDecl& v : m_.vars) out_ << "extern " << typeId(v.type) << " " << m_.name << "_" << v.name << ";\n";
        for (const ProcDecl& p : m_.procs) out_ << function(m_.name + "_" + p.name, p.sig, {}) << ";\n";
        for (const auto& t : m_.types) {
            if (t->form != TypeDecl::Form::record || t->name.empty()) continue;
            Arg self{qualified(m_.name, t->name) + "*", "self"};
            std::string impl = m_.name + "_" + implementationName(t->name) + "_";
            for (const Method& me : t->methods)
                if (!me.abstract) out_ << function(impl + me.name, me.sig, {self}) << ";\n";
            if (t->finalizer) out_ << "void __stdcall " << impl << "FINALIZE(" << self.type << " self);\n";
        }
        out_ << "}\n";
    }

    std::string function(const std::string& name, const Signature& s, std::vector<Arg> args) const {
        std::vector<Arg> p = params(s);
        args.insert(args.end(), p.begin(), p.end());
        return result(s) + " __stdcall " + name + "(" + join(args, true) + ")";
    }

    std::string result(const Signature& s) const { return s.result ? typeId(*s.result) : "void"; }

    // A C++ type-id of a type expression.
    std::string typeId(const TypeRef& t) const {
        switch (t.kind) {
            case TypeRef::Kind::basic: return basicType(t.basic)->cxxType;
            case TypeRef::Kind::named: return qualified(t.module, t.name);
            case TypeRef::Kind::pointer: return qualified(t.elem->module, t.elem->name) + "*";
            case TypeRef::Kind::array: return arrayId(*t.elem, t.length);
        }
        return "void";
    }

    std::string arrayId(const TypeRef& elem, int32_t length) const {
        return "std::type_identity_t<" + typeId(elem) + "[" + (length ? std::to_string(length) : "") + "]>";
    }

    const TypeRef* arrayElement(const TypeRef& t, bool open) const {
        if (t.kind == TypeRef::Kind::array && (t.length == 0) == open) return t.elem.get();
        if (const TypeDecl* d = u_.typeOf(t); d && d->form == TypeDecl::Form::array && (d->length == 0) == open) return &d->target;
        return nullptr;
    }

    // The parameters in their stack layout: an open array is address and
    // length, a record address and tag, an array or a parameter passed by
    // reference its address; what the callee may not change is const.
    std::vector<Arg> params(const Signature& s) const {
        std::vector<Arg> out;
        for (const Param& p : s.params) {
            std::string n = cxxName(p.name);
            std::string c = p.mode == Param::Mode::in || p.mode == Param::Mode::value ? "const " : "";
            if (const TypeRef* e = arrayElement(p.type, true)) {
                out.push_back({c + typeId(*e) + "*", n});
                out.push_back({"int32_t", n + "Len"});
            } else if (u_.isRecord(p.type)) {
                out.push_back({c + typeId(p.type) + "*", n});
                out.push_back({"const ::vt::abi::RecordType*", n + "Tag"});
            } else if (const TypeRef* e = arrayElement(p.type, false)) {
                out.push_back({c + typeId(*e) + "*", n});
            } else if (p.mode != Param::Mode::value) {
                out.push_back({c + typeId(p.type) + "*", n});
            } else {
                out.push_back({typeId(p.type), n});
            }
        }
        return out;
    }

    static std::string join(const std::vector<Arg>& args, bool names) {
        std::string s;
        for (const Arg& a : args) s += (s.empty() ? "" : ", ") + a.type + (names ? " " + a.name : "");
        return s;
    }

    const Universe& u_;
    const ModuleDecl& m_;
    const Layouts& layouts_;
    std::ostringstream out_;
};

}  // namespace

Layouts parseLayouts(const std::string& path, const std::string& text) {
    Layouts l;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string first, second, third, rest;
        words >> first >> second >> third >> rest;
        if (first.empty() || first[0] == '#') continue;
        std::string at = path + ":" + std::to_string(number) + ": ";
        bool declared = second == "struct" && third.find("::") != std::string::npos && third.rfind("::") + 2 < third.size();
        if (second.empty() || !rest.empty() || (!third.empty() && !declared))
            throw DeclError(at + "expected \"include HEADER\", \"TYPE LAYOUT\" or \"TYPE struct NAMESPACE::NAME\"");
        if (first == "include") l.includes.push_back(second);
        else if (!l.types.emplace(first, declared ? third : second).second) throw DeclError(at + first + " is bound twice");
        if (declared) l.declared.push_back(third);
    }
    return l;
}

Layouts readLayouts(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw DeclError(path + ": cannot be opened");
    std::stringstream s;
    s << in.rdbuf();
    return parseLayouts(path, s.str());
}

std::string writeDeclHeader(const Universe& u, const ModuleDecl& m, const Layouts& layouts) {
    for (const auto& [name, layout] : layouts.types) {
        const TypeDecl* t = m.findType(name);
        bool record = t && (t->form == TypeDecl::Form::record || (t->form == TypeDecl::Form::pointer && m.findType(name + "^")));
        if (!record) throw DeclError("the layouts of " + m.name + " bind " + name + ", which is no record or pointer type of it");
    }
    return CxxInterface(u, m, layouts).write();
}

std::string writeDeclConstants(const ModuleDecl& m) {
    Universe none;
    return CxxInterface(none, m, Layouts{}).writeConstants();
}

}  // namespace vt::sdk
