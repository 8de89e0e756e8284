// The kernel's last-resort report.
#pragma once
#include <cstdint>

namespace vt::kernel {

// Shows str in a box with the caption "Error xy" (the two digits of id) and
// ends the process with exit code 1. More than 255 characters: trap 136.

}  // namespace vt::kernel
