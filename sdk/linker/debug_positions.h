// The line information of a module's objects turned into what its reference
// block lists: a source position from each code offset on, the source
// files' names, and each procedure's frame variables.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "coff.h"
#include "module_tables.h"

namespace vt::sdk {

// Where the code of section s (1-based) of object o begins in the code
// block, or nothing when that section's code is not the one linked.
using CodePlaceOf = std::function<std::optional<uint32_t>(size_t o, int s)>;

// Reads the DWARF of every object (refusing damaged sections with a
// LinkError) and fills code's sourceFiles, positions and variables.
void addDebugInformation(const std::deque<CoffObject>& objects, const CodePlaceOf& placeOf, const std::vector<uint8_t>& codeBytes,
                         LinkedCode& code);

}  // namespace vt::sdk
