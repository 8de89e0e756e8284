// The C header of a module, generated from its declaration list: its
// constants, types (records as structs laid out at the declared offsets and
// checked with static assertions), descriptors, variables, procedures with
// their calling layout, and method slots. A C module includes the headers
// of the modules it imports and its own, so the compiler checks its
// definitions against the declarations.
#pragma once
#include <string>

#include "declarations.h"

namespace vt::sdk {

std::string writeCHeader(const Universe& u, const ModuleDecl& m);

}  // namespace vt::sdk
