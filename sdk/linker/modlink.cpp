// modlink: links the COFF objects of a C module into a code file.
//
//   modlink DECL OBJECT... [-a ARCHIVE]... [-S SYMBOLDIR]... -o M.kmc [-s M.kms]
//
// DECL is the module's declaration list; the symbol files of the modules it
// imports are looked for in the SYMBOLDIRs. The module's own symbol file is
// written to M.kms.
#include <fstream>
#include <iostream>

#include "module_linker.h"

using namespace vt::sdk;

namespace {

int usage() {
    std::cerr << "usage: modlink DECL OBJECT... [-a ARCHIVE]... [-S SYMBOLDIR]... -o M.kmc [-s M.kms]\n";
    return 2;
}

bool writeFile(const std::string& path, const void* data, size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    LinkInput in;
    std::string output, symbols;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "-o" && hasValue) output = argv[++i];
        else if (a == "-s" && hasValue) symbols = argv[++i];
        else if (a == "-a" && hasValue) in.archives.push_back(argv[++i]);
        else if (a == "-S" && hasValue) in.symbolDirs.push_back(argv[++i]);
        else if (!a.empty() && a[0] == '-') return std::cerr << "modlink: unknown option or option without its value: " << a << "\n", usage();
        else if (in.declarations.empty()) in.declarations = a;
        else in.objects.push_back(a);
    }
    if (in.declarations.empty() || output.empty()) return usage();
    try {
        LinkOutput out = linkModule(in);
        if (!writeFile(output, out.codeFile.data(), out.codeFile.size())) throw LinkError(output + ": cannot be written");
        if (!symbols.empty() && !writeFile(symbols, out.symbolFile.data(), out.symbolFile.size()))
            throw LinkError(symbols + ": cannot be written");
    } catch (const std::exception& e) {
        std::cerr << "modlink: " << e.what() << "\n";
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
