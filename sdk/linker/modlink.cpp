// modlink: links the COFF objects of a C module into a code file.
//
//   modlink DECL OBJECT... [-a ARCHIVE]... [-S SYMBOLDIR]... -o M.kmc [-s M.kms]
//
// DECL is the module's declaration list; the symbol files of the modules it
// imports are looked for in the SYMBOLDIRs. The module's own symbol file is
// written to M.kms; "-o -" writes the code file to standard output.
#include <iostream>

#include "module_linker.h"
#include "tool_options.h"

using namespace vt::sdk;

namespace {

const char* usageText =
    "usage: modlink DECL OBJECT... [-a ARCHIVE]... [-S SYMBOLDIR]... -o M.kmc [-s M.kms]\n"
    "  links the COFF objects of module M into its code file M.kmc (\"-\": standard output)\n"
    "  -a ARCHIVE    an archive whose members define what the objects leave undefined\n"
    "                (the SDK's libvt_module_runtime.a, the compiler's libgcc.a)\n"
    "  -S SYMBOLDIR  a folder with the symbol files (I.kms) of the imported modules\n"
    "  -s M.kms      where to write the module's own symbol file\n"
    "  --help, --version\n";

int usage() {
    std::cerr << usageText;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> code = infoOption(argc, argv, "modlink", usageText)) return *code;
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
        if (!writeOutput(output, out.codeFile.data(), out.codeFile.size())) throw LinkError(output + ": cannot be written");
        if (!symbols.empty() && !writeOutput(symbols, out.symbolFile.data(), out.symbolFile.size()))
            throw LinkError(symbols + ": cannot be written");
    } catch (const std::exception& e) {
        std::cerr << "modlink: " << e.what() << "\n";
        if (output != "-") std::remove(output.c_str());
        return 1;
    }
    return 0;
}
