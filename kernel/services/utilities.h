// Small exported services of the kernel: clearing a record, module and file
// names, the clock, a beep, the module of a code address, and Windows DLLs.
// Character strings are 16-bit characters, byte strings 8-bit ones; both
// travel as open arrays (address, then length in elements).
#pragma once
#include <cstdint>

#include "abi/module.h"
#include "abi/type.h"

namespace vt::kernel {

// Clears the first size/4 words (rounded up) of the record, size from its tag.

// Splits a module name where a capital first follows a non-capital:
// HostFiles gives Host and Files; a name without such a place (Init,
// HTMLView) gives an empty head and the whole name as tail.

// Appends "." and type in lower case (or "kmd" when type is empty) to a name
// without a dot, if the name's length is below its capacity minus 4; removes
// a dot that ends the name; leaves a name with an extension as it is. An
// extension that passes that test but does not fit is trap 136, with the
// name unchanged.

// Milliseconds since the system started, without wrap-around.

// The module whose code holds the address, and the offset there; NIL and
// the address itself when no module holds it.

// Loads a DLL and keeps it loaded.

// The address of a procedure (mode 4) of a DLL that is already loaded, or 0.

// Load address and image size of a loaded DLL; 0 and 0 when it is not loaded.

}  // namespace vt::kernel
