// modgen: the tables and headers of the boot image's linked modules, from
// their declaration lists.
//
//   modgen header  DECL... --module M -o M_decl.h      constants, layouts and descriptors of M
//   modgen symbols DECL... --module M -o M.kms         M's symbol file
//   modgen cheader DECL... --module M -o M.h           M's header for C modules
//   modgen tables  DECL=OBJECT... -o tables.s          every module's tables, in link order
//
// Every form reads the declaration lists of all linked modules, so that
// types can be named across modules.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "coff.h"
#include "declarations.h"
#include "c_header.h"
#include "image_tables.h"

using namespace vt::sdk;

namespace {

int usage() {
    std::cerr << "usage: modgen header|symbols|cheader DECL... --module M -o OUT\n"
                 "       modgen tables DECL=OBJECT... -o OUT\n";
    return 2;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw DeclError(path + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1], output, moduleName;
    std::vector<std::string> inputs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--module" && i + 1 < argc) moduleName = argv[++i];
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
        u.resolve();
        if (command == "tables") {
            std::vector<LinkedModule> linked;
            for (size_t i = 0; i < objects.size(); ++i)
                linked.push_back({u.modules()[i].get(), LinkedCode::fromObject(readCoff(objects[i]))});
            writeFile(output, writeImageTables(u, linked));
        } else if (command == "header" || command == "symbols" || command == "cheader") {
            if (moduleName.empty()) return usage();
            const ModuleDecl& m = u.module(moduleName);
            writeFile(output, command == "header"  ? writeDeclHeader(m)
                              : command == "symbols" ? writeSymbolFile(u, m)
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
