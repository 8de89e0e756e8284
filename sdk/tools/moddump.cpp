// moddump: prints a code file for people.
//
//   moddump FILE.kmc      ("-": standard input)
//
// Exits with 1 when the file is damaged, after saying where it stops making sense.
#include <fstream>
#include <iostream>
#include <iterator>

#include "code_file_dump.h"
#include "tool_options.h"

namespace {

const char* usageText =
    "usage: moddump FILE.kmc\n"
    "  prints a code file (\"-\": read from standard input); exits with 1 where it is damaged\n"
    "  --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> code = vt::sdk::infoOption(argc, argv, "moddump", usageText)) return *code;
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != 0)) {
        std::cerr << usageText;
        return 2;
    }
    std::string path = argv[1];
    std::ifstream file;
    if (path != "-") file.open(path, std::ios::binary);
    std::istream& in = path == "-" ? std::cin : file;
    if (!in) {
        std::cerr << "moddump: " << path << ": cannot be opened\n";
        return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return vt::sdk::dumpCodeFile(bytes, std::cout) ? 0 : 1;
}
