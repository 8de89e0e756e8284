// Prints a code file for people: header, blocks, the module descriptor and
// the tables it points to (export directory, pointer table, import array,
// reference block, type descriptors), every fixup list with its chains and
// every import section.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

namespace vt::sdk {

// False when the file is damaged; the output then ends with where it stops making sense.
bool dumpCodeFile(const std::vector<uint8_t>& bytes, std::ostream& out);

}  // namespace vt::sdk
