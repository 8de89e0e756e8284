// The trap numbers under the names of veltrane/traps.h.
#pragma once
#include <cstdint>

#include "../include/veltrane/traps.h"

namespace vt::abi::trap {

#define VT_TRAP_NUMBER(NAME, name, number, message, digits, end) constexpr int32_t name = number;
VT_TRAPS(VT_TRAP_NUMBER)
#undef VT_TRAP_NUMBER
constexpr int32_t firstCheck = VT_TRAP_FIRST_CHECK, lastCheck = VT_TRAP_LAST_CHECK;

}  // namespace vt::abi::trap
