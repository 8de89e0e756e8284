// Declaration lists: what a module exports and imports, in the small
// line-based language that docs/sdk.md describes ("Declaration lists"). The
// linked modules of the boot image each have one (their .decl file), and so
// has every C module; symbol files (.kms) are the same language with the
// fingerprints filled in.
//
// Records are at most maxObjectSize bytes; -1 is the size of a record type
// that may not be allocated. A field lies inside its record and beyond the
// fields of its base type. Method slots run from 1 to maxMethodSlot. No
// type or variable is larger than maxObjectSize bytes or holds more than
// maxPointers traced pointers; an open array is only a parameter.
//
// The code that implements a declaration is found by name: procedure P of
// module M is the stdcall symbol M_P, method T.m is M_T_m (receiver first),
// variable v is M_v, the body M_Body, the terminator M_Term.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::sdk {

struct DeclError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int64_t maxObjectSize = INT32_MAX;
constexpr int64_t maxPointers = 1 << 20;
constexpr int maxMethodSlot = 1023;
constexpr size_t maxNameLength = 255;

// A basic type: its size in bytes, its code in reference blocks, and the C
// and C++ types that the generated headers give it.
struct BasicType {
    const char* name;
    int size;
    uint32_t refCode;
    const char* cType;
    const char* cxxType;
};

// The basic type of that name, or null.
const BasicType* basicType(const std::string& name);

struct TypeRef {
    enum class Kind { basic, named, array, pointer };
    Kind kind = Kind::basic;
    std::string basic;   // basic: its name
    std::string module;  // named: declaring module
    std::string name;    // named: type name
    int32_t length = 0;  // array: element count, 0 for an open array
    std::shared_ptr<TypeRef> elem;  // array: element type; pointer: record type (named)

    std::string canonical() const;
};

struct Param {
    enum class Mode { value, in, out, var };
    Mode mode = Mode::value;
    std::string name;
    TypeRef type;
};

struct Signature {
    std::vector<Param> params;
    std::optional<TypeRef> result;

    std::string canonical() const;
};

struct Field {
    std::string name;
    TypeRef type;
    int32_t offset = 0;
    bool interfacePointer = false;
    bool readOnly = false;
    bool hidden = false;
    int line = 0;
};

struct Method {
    int slot = 0;
    std::string name;
    Signature sig;
    bool abstract = false;
    int line = 0;
};

struct TypeDecl {
    enum class Form { procedure, record, array, pointer };
    std::string module;
    std::string name;  // "" for an anonymous type, "P^" for the record behind pointer P
    Form form = Form::record;
    bool hidden = false;
    bool untraced = false;  // pointer types
    int line = 0;
    // record
    std::optional<TypeRef> base;
    int32_t size = 0;
    std::vector<Field> fields;
    std::vector<Method> methods;  // slot 0 is the finalizer
    bool finalizer = false;
    // array, pointer
    TypeRef target;
    int32_t length = 0;
    // procedure
    Signature sig;
    // computed by Universe::resolve
    int level = 0;
    int32_t fprint = 0;
    int32_t fprint2 = 0;

    std::string qualified() const { return module + "." + name; }
};

struct ConstDecl {
    std::string name;
    int32_t value = 0;
};

struct VarDecl {
    std::string name;
    TypeRef type;
    bool exported = true;
    bool readOnly = false;
    bool interfacePointer = false;
    int line = 0;
};

struct ProcDecl {
    std::string name;
    Signature sig;
    int line = 0;
};

struct ModuleDecl {
    std::string path;
    std::string name;
    std::vector<std::string> imports;
    bool terminator = false;
    std::vector<ConstDecl> consts;
    std::vector<std::unique_ptr<TypeDecl>> types;
    std::vector<VarDecl> vars;
    std::vector<ProcDecl> procs;
    // Fingerprints read from a symbol file, by object name.
    std::map<std::string, int32_t> givenFprints;

    const TypeDecl* findType(const std::string& name) const;
};

ModuleDecl parseDeclarations(const std::string& path, const std::string& text);
ModuleDecl readDeclarations(const std::string& path);

// A set of modules whose declarations refer to each other.
class Universe {
public:
    void add(ModuleDecl m);
    // Resolves type names, computes levels and fingerprints; throws DeclError.
    void resolve();

    const std::vector<std::unique_ptr<ModuleDecl>>& modules() const { return modules_; }
    const ModuleDecl& module(const std::string& name) const;
    const TypeDecl& type(const TypeRef& named) const;
    // The declaration that a type expression comes down to, or null for basic types.
    const TypeDecl* typeOf(const TypeRef& t) const;

    // A traced pointer: the collector follows it.
    bool isPointer(const TypeRef& t) const;
    // The record a record type extends; a base named by its pointer type
    // stands for the pointer's record. Null for a record without base.
    const TypeDecl* baseOf(const TypeDecl& record) const;
    // A record type, or anyrec: passed by reference as address and tag.
    bool isRecord(const TypeRef& t) const;
    // Bytes a parameter occupies on the stack.
    int paramBytes(const Param& p) const;
    int signatureBytes(const Signature& s, bool receiver) const;

    // Bytes a value of the type occupies; above maxObjectSize it is maxObjectSize + 1.
    int64_t sizeOf(const TypeRef& t) const;
    // Traced pointers (or interface pointers) in a value of the type, likewise bounded.
    int64_t pointerCount(const TypeRef& t, bool interface) const;
    int64_t recordPointerCount(const TypeDecl& record, bool interface) const;

    int32_t typeFingerprint(const TypeRef& t) const;
    int32_t signatureFingerprint(const Signature& s) const;

private:
    void resolveRef(const ModuleDecl& m, TypeRef& t, int line);
    void resolveSignature(const ModuleDecl& m, Signature& s, int line);
    void computeLevel(TypeDecl& t, int depth);
    void checkContainment() const;
    void checkLayout(const ModuleDecl& m) const;

    std::vector<std::unique_ptr<ModuleDecl>> modules_;
};

// Adds the symbol file M.kms, from the first of the directories that has
// one, of every module M that a module of the universe imports and the
// universe lacks, and so on for what those import.
void addSymbolFiles(Universe& u, const std::vector<std::string>& dirs);

// Writes a module's declarations as a symbol file, fingerprints included.
std::string writeSymbolFile(const Universe& u, const ModuleDecl& m);

}  // namespace vt::sdk
