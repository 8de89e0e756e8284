// moddump: prints a code file for people.
//
//   moddump FILE.kmc
//
// Exits with 1 when the file is damaged, after saying where it stops making sense.
#include <fstream>
#include <iostream>
#include <iterator>

#include "code_file_dump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: moddump FILE.kmc\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "moddump: " << argv[1] << ": cannot be opened\n";
        return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return vt::sdk::dumpCodeFile(bytes, std::cout) ? 0 : 1;
}
