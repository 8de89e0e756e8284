// The module linker: turns the COFF objects of a C module into a code file.
//
// The module's declaration list says what it exports and imports; the
// symbol files of the imported modules say what they export. The objects'
// sections are laid out into the code block (the section holding the body
// M_Body first, then the rest of the code, then constant and initialised
// data) and the variable block (uninitialised data and common symbols).
// The module's tables are built by the same code that builds the boot
// image's (module_tables.h) and placed in the meta block (reference block,
// export directory, pointer table, import array, name table) and the
// descriptor block (module descriptor, type descriptors, field directories).
//
// Undefined symbols are bound as follows:
//   _Kernel_NewRec@4, _Kernel_NewArr@12    the NewRec and NewArr fixup lists
//   _$DLL$Name[@n]                         procedure Name of Windows DLL "DLL"
//   _M_P@n                                 procedure P of imported module M
//   _M_v                                   variable v of imported module M
//   _M_T_desc                              type T of imported module M
//   anything the given archives define     the archive member is linked in
// Anything else, an unknown relocation, a section that cannot be loaded or a
// module without body is refused with a LinkError naming file and symbol.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::sdk {

struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LinkInput {
    std::string declarations;                // the module's declaration list
    std::vector<std::string> objects;        // COFF objects
    std::vector<std::string> archives;       // searched for undefined symbols (libgcc.a)
    std::vector<std::string> symbolDirs;     // where the imported modules' M.kms lie
};

struct LinkOutput {
    std::string moduleName;
    std::vector<uint8_t> codeFile;
    std::string symbolFile;
};

LinkOutput linkModule(const LinkInput& input);

}  // namespace vt::sdk
