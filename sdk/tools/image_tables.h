// The tables of the boot image's linked modules: module descriptor, type
// descriptors, name table, export directory, pointer table, import table and
// reference block, generated from each module's declaration list and from
// the module's partially linked object (where its procedures and variables
// lie), and written as assembly for the image's final link.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "declarations.h"
#include "module_tables.h"

namespace vt::sdk {

constexpr const char* imageHeadSymbol = "ImageHead";

// modules in link order; the last is the head of the module list.
// Throws DeclError when the code and the declarations disagree.
std::string writeImageTables(const Universe& u, const std::vector<LinkedModule>& modules);

}  // namespace vt::sdk
