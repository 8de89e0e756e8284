// The tables of one module: module descriptor, type descriptors with their
// method tables and field directories, name table, export directory, pointer
// table, import array and reference block, built from the module's
// declaration list and from where its procedures and variables lie. The
// boot image writes them as assembly (image_tables.h); the module linker
// places them in a code file's meta and descriptor blocks. Addresses inside
// the tables are symbolic (CodeBlock relocations) so that each user binds
// them its own way.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "code_block.h"
#include "coff.h"
#include "declarations.h"

namespace vt::sdk {

// A variable entry of the reference block: mode, basic type code, offset, name.
struct RefVariable {
    uint8_t mode;
    uint8_t form;
    int32_t offset;
    std::string name;
};

// Where a module's code lies: its code block (the body at offset 0) and its
// variable block, with every function and variable by symbol.
struct LinkedCode {
    uint32_t codeSize = 0;
    uint32_t codeEnd = 0;  // end of the last procedure; constant data may follow up to codeSize
    uint32_t dataSize = 0;
    std::map<std::string, uint32_t> codeSymbols;  // every function, by symbol
    std::map<std::string, uint32_t> dataSymbols;
    // Line information, empty when the objects have none: from each code
    // offset on, a source position (abi::ref::position; 0 for no line) of
    // the files named here; the variables of the procedure at a code offset.
    std::vector<std::string> sourceFiles;
    std::map<uint32_t, int32_t> positions;
    std::map<uint32_t, std::vector<RefVariable>> variables;

    // The partially linked object of a linked module: its code block is the
    // merged section ".text", its variable block ".data".
    static LinkedCode fromObject(const CoffObject& obj);
};

struct LinkedModule {
    const ModuleDecl* decl;
    LinkedCode code;
};

struct TableOptions {
    std::string next;  // the module linked before this one, or "" for none
    int importers = 0;
    // One word of the import array per import: the imported descriptor's
    // symbol, or "" for a word the loader fills in.
    std::vector<std::string> importSymbols;
    // A code file's module, loaded on its own: what its records inherit
    // from types of other modules is copied from their descriptors
    // (inheritedWordSymbol). The image's modules are linked together and
    // name the inherited procedures and descriptors directly.
    bool loadedAlone = false;
};

struct ModuleTableBlocks {
    CodeBlock descriptor, types, fields, names, exports, pointers, imports, refs;
};

// Throws DeclError when the code and the declarations disagree.
ModuleTableBlocks buildModuleTables(const Universe& u, const LinkedModule& lm, const TableOptions& options);

// Symbol names shared by the tables and the code that uses them (C names;
// the assembler and COFF names have a leading "_").
std::string descriptorSymbol(const std::string& module);                          // "M_desc"
std::string typeSymbol(const std::string& module, const std::string& typeName);  // "M_T_desc"
std::string codeSymbol(const std::string& module);                                // "M_code"
std::string dataSymbol(const std::string& module);                                // "M_data"
std::string asmName(const std::string& cName);                                    // "_" + cName
// The stdcall symbol of a procedure with that many bytes of parameters: "_M_P@8".
std::string stdcallSymbol(const std::string& cName, int bytes);
// A type name usable in symbols: "P_rec" for the record behind pointer P.
std::string sanitizedTypeName(const std::string& typeName);
// The name a record's methods are implemented under: "P" for the record behind P.
std::string implementationName(const std::string& typeName);

// The name of the procedure at a symbol, for the reference block: the body is
// "$$", a declared procedure its declared name, a method "Type.name", anything
// else its unqualified source name.
std::string procedureName(const ModuleDecl& m, const std::string& symbol);

// A word of an imported type's descriptor, as a symbol of the tables: the
// loader copies it from that descriptor ("_M_T_desc$word-8").
constexpr const char* inheritedWordMark = "$word";
std::string inheritedWordSymbol(const std::string& module, const std::string& typeName, int32_t offset);
// The descriptor's symbol and the offset of such a word; false for any other symbol.
bool parseInheritedWord(const std::string& symbol, std::string& descriptor, int32_t& offset);

}  // namespace vt::sdk
