// Fuzzes the code-file reader and the dumper built on it: any input ends
// with the dump or with the place where it stops making sense.
#include <cstdint>
#include <sstream>
#include <vector>

#include "code_file_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ostringstream out;
    vt::sdk::dumpCodeFile(std::vector<uint8_t>(data, data + size), out);
    return 0;
}
