// The tables of the boot image's linked modules: module descriptor, type
// descriptors, name table, export directory, pointer table, import table and
// reference block, generated from each module's declaration list and from
// the module's partially linked object (where its procedures and variables
// lie), and written as assembly for the image's final link.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coff.h"
#include "declarations.h"

namespace vt::sdk {

// What the partially linked object of a module tells: its code block is the
// merged section ".text" (the body at offset 0), its variable block ".data".
struct LinkedCode {
    uint32_t codeSize = 0;
    uint32_t dataSize = 0;
    std::map<std::string, uint32_t> codeSymbols;  // every function, by symbol
    std::map<std::string, uint32_t> dataSymbols;

    static LinkedCode fromObject(const CoffObject& obj);
};

struct LinkedModule {
    const ModuleDecl* decl;
    LinkedCode code;
};

// Symbol names shared by the generated tables and the code that uses them.
std::string descriptorSymbol(const std::string& module);                          // "M_desc"
std::string typeSymbol(const std::string& module, const std::string& typeName);  // "M_T_desc"
std::string codeSymbol(const std::string& module);                                // "M_code"
std::string dataSymbol(const std::string& module);                                // "M_data"
constexpr const char* imageHeadSymbol = "ImageHead";

// modules in link order; the last is the head of the module list.
// Throws DeclError when the code and the declarations disagree.
std::string writeImageTables(const Universe& u, const std::vector<LinkedModule>& modules);

// A C++ header with a module's constants, record sizes, field offsets and
// method slots, and its type descriptors as extern symbols, so that the code
// implementing a declaration is checked against it.
std::string writeDeclHeader(const ModuleDecl& m);

// The name of the procedure at a symbol, for the reference block: the body is
// "$$", a declared procedure its declared name, a method "Type.name", anything
// else its unqualified source name.
std::string procedureName(const ModuleDecl& m, const std::string& symbol);

}  // namespace vt::sdk
