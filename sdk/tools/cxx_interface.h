// The C++ interface of a linked module, generated from its declaration list:
// constants, record sizes, field offsets and method slots; a C++ type for
// every declared type; the prototype of every exported procedure, variable
// and method implementation; and a typed call of every method through its
// slot. The module's own definitions are compiled against these
// prototypes, so that a definition that differs from its declaration does
// not compile, and the modules that import it call it through them.
//
// A record type is the C++ layout that the module's layout list binds it
// to (sdk/abi), or else a struct declared here and defined, if at all, by
// the module itself.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "declarations.h"

namespace vt::sdk {

// A module's layout list: lines "include HEADER", "TYPE LAYOUT" and "TYPE
// struct NAMESPACE::NAME", where TYPE is a record type or a pointer type (its
// record is LAYOUT) and "#" a comment. A struct so named is only declared by
// the interface: the module defines it in a header of its own, which the
// modules that import it never see.
struct Layouts {
    std::vector<std::string> includes;
    std::map<std::string, std::string> types;
    std::vector<std::string> declared;
};

Layouts parseLayouts(const std::string& path, const std::string& text);
Layouts readLayouts(const std::string& path);

// Throws DeclError when the layout list names a type the module lacks.
std::string writeDeclHeader(const Universe& u, const ModuleDecl& m, const Layouts& layouts);
// Only the constants of that interface, for a program of the host that
// shares them (the loader's engine in its tests and fuzzer) and knows
// nothing of the target's calling conventions.
std::string writeDeclConstants(const ModuleDecl& m);

}  // namespace vt::sdk
