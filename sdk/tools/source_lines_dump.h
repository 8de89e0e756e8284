// moddump's view of a reference block's line information: per procedure,
// the code ranges with their source file and line, and the variables with
// their types and frame offsets.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

namespace vt::sdk {

// The block of size bytes at offset at of the meta block; prints nothing
// for a block without positions or variables, stops quietly where the
// block stops making sense (the dumper says what is wrong with it).
void dumpSourceLines(const std::vector<uint8_t>& meta, int32_t at, int32_t size, std::ostream& out);

}  // namespace vt::sdk
