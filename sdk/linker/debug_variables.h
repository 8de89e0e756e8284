// The parameters and local variables that DWARF (.debug_info) gives a fixed
// place in their procedure's frame: a location of one DW_OP_fbreg, in a
// procedure whose frame base is the call frame address or EBP plus a
// constant. Variables in registers, in location lists or of types without
// a basic type code are left out, never guessed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "coff.h"
#include "debug_section.h"

namespace vt::sdk {

struct FrameVariable {
    std::string name;
    uint8_t form = 0;       // a basic type code (abi::BasicType)
    int32_t offset = 0;     // from the frame pointer EBP once the frame is set up
    bool parameter = false;
};

struct FrameProcedure {
    ObjectAddress start;
    // The frame base is the call frame address, EBP + 8 only after "push ebp; mov ebp, esp":
    // whoever places the code checks that the procedure begins so.
    bool baseIsCallFrame = false;
    std::vector<FrameVariable> variables;  // in the order of the declarations
};

// Empty for an object without .debug_info; damaged debug information is
// refused with a LinkError naming the file, the section, the offset and the reason.
std::vector<FrameProcedure> readFrameVariables(const CoffObject& object);

}  // namespace vt::sdk
