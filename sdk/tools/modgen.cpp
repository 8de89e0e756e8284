// modgen: the tables and headers of the boot image's linked modules, from
// their declaration lists.
//
//   modgen header  DECL... --module M [--layouts L] -o M_decl.h   M's interface for C++
//   modgen constants DECL... --module M -o M_decl.h    only its constants, for host programs
//   modgen symbols DECL... --module M -o M.kms         M's symbol file
//   modgen cheader DECL... [-S DIR]... --module M -o M.h   M's header for C modules
//   modgen tables  DECL=OBJECT... -o tables.s          every module's tables, in link order
//
// The declaration lists given name each other's types. A module that one
// of them imports and that is not given is read from its symbol file M.kms
// in the first -S directory that has one (build/target/symbols holds those
// of the linked modules and of the modules the build links). "-o -"
// writes to standard output. A file that would not change is not written,
// so that touching a declaration list without changing what it generates
// makes nothing anew.
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "coff.h"
#include "declarations.h"
#include "c_header.h"
#include "cxx_interface.h"
#include "debug_positions.h"
#include "image_tables.h"
#include "tool_options.h"

using namespace vt::sdk;

namespace {

const char* usageText =
    "usage: modgen header|constants|symbols|cheader DECL... [-S SYMBOLDIR]... --module M [--layouts L] -o OUT\n"
    "       modgen tables DECL=OBJECT... -o OUT\n"
    "  cheader: the C header of module M for C modules; symbols: its symbol file;\n"
    "  header: its interface for C++ (--layouts: the C++ layouts of its records);\n"
    "  constants: only the constants of that interface, for programs of the host;\n"
    "  tables: the tables of the boot image's linked modules\n"
    "  -S SYMBOLDIR  a folder with the symbol files (I.kms) of imported modules not given\n"
    "  -o OUT        the file to write (\"-\": standard output)\n"
    "  --help, --version\n";

int usage() {
    std::cerr << usageText;
    return 2;
}

void writeFile(const std::string& path, const std::string& text) {
    if (!writeChangedOutput(path, text.data(), text.size())) throw DeclError(path + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> code = infoOption(argc, argv, "modgen", usageText)) return *code;
    if (argc < 2) return usage();
    std::string command = argv[1], output, moduleName, layoutsPath;
    std::vector<std::string> inputs, symbolDirs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        if (a == "-o" && value) output = argv[++i];
        else if (a == "--module" && value) moduleName = argv[++i];
        else if (a == "--layouts" && value) layoutsPath = argv[++i];
        else if (a == "-S" && value) symbolDirs.push_back(argv[++i]);
        else if (!a.empty() && a[0] == '-') return std::cerr << "modgen: unknown option or option without its value: " << a << "\n", usage();
        else inputs.push_back(a);
    }
    if (output.empty() || inputs.empty()) return usage();
    try {
        Universe u;
        std::vector<std::string> objects;
        for (const std::string& in : inputs) {
            size_t eq = in.find('=');
            if (command == "tables" && eq == std::string::npos) return usage();
            u.add(readDeclarations(in.substr(0, eq)));
            if (eq != std::string::npos) objects.push_back(in.substr(eq + 1));
        }
        addSymbolFiles(u, symbolDirs);
        u.resolve();
        if (command == "tables") {
            std::vector<LinkedModule> linked;
            for (size_t i = 0; i < objects.size(); ++i) {
                std::deque<CoffObject> partial{readCoff(objects[i])};
                LinkedCode code = LinkedCode::fromObject(partial.front());
                // The module's code is the partial object's .text; the line information of COMDAT code lies outside it.
                int text = partial.front().sectionNumber(".text");
                addDebugInformation(partial, [text](size_t, int s) { return s == text ? std::optional<uint32_t>(0) : std::nullopt; },
                                    partial.front().sections[static_cast<size_t>(text - 1)].data, code);
                linked.push_back({u.modules()[i].get(), std::move(code)});
            }
            writeFile(output, writeImageTables(u, linked));
        } else if (command == "header" || command == "constants" || command == "symbols" || command == "cheader") {
            if (moduleName.empty()) return usage();
            const ModuleDecl& m = u.module(moduleName);
            writeFile(output, command == "header"      ? writeDeclHeader(u, m, layoutsPath.empty() ? Layouts{} : readLayouts(layoutsPath))
                              : command == "constants" ? writeDeclConstants(m)
                              : command == "symbols"   ? writeSymbolFile(u, m)
                                                       : writeCHeader(u, m));
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "modgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
