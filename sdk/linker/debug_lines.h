// The DWARF line table (.debug_line, versions 2 to 5) of one COFF object:
// which source line each address of the object's code comes from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "coff.h"
#include "debug_section.h"

namespace vt::sdk {

struct LineRow {
    ObjectAddress address;
    uint32_t file = 0;  // index into LineTable::files
    uint32_t line = 0;  // 0: code that comes from no line
    bool endSequence = false;  // the first address after a sequence; file and line mean nothing
};

struct LineTable {
    std::vector<std::string> files;  // the file names without their directories
    std::vector<LineRow> rows;       // in the order of the table; each sequence ends with an endSequence row
};

// Empty for an object without .debug_line; a damaged table is refused with
// a LinkError naming the file, the section, the offset and the reason.
LineTable readLineTable(const CoffObject& object);

}  // namespace vt::sdk
