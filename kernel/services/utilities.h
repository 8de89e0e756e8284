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
extern "C" void __stdcall Kernel_ZeroRec(void* rec, const abi::RecordType* tag);

// Splits a module name where a capital first follows a non-capital:
// HostFiles gives Host and Files; a name without such a place (Init,
// HTMLView) gives an empty head and the whole name as tail.
extern "C" void __stdcall Kernel_SplitName(const char16_t* name, int32_t nameLen, char16_t* head, int32_t headLen,
                                           char16_t* tail, int32_t tailLen);

// Appends "." and type in lower case (or "kmd" when type is empty) to a name
// without a dot, if the name's length is below its capacity minus 4; removes
// a dot that ends the name; leaves a name with an extension as it is. An
// extension that passes that test but does not fit is trap 136, with the
// name unchanged.
extern "C" void __stdcall Kernel_MakeFileName(char16_t* name, int32_t nameLen, const char16_t* type, int32_t typeLen);

// Milliseconds since the system started, without wrap-around.
extern "C" int64_t __stdcall Kernel_Time();

extern "C" void __stdcall Kernel_Beep();

// The module whose code holds the address, and the offset there; NIL and
// the address itself when no module holds it.
extern "C" void __stdcall Kernel_SearchProcVar(int32_t var, abi::Module** m, int32_t* adr);

// Loads a DLL and keeps it loaded.
extern "C" void __stdcall Kernel_LoadDll(const char* name, int32_t nameLen, bool* ok);

// The address of a procedure (mode 4) of a DLL that is already loaded, or 0.
extern "C" int32_t __stdcall Kernel_ThisDllObj(int32_t mode, int32_t fprint, const char* dll, int32_t dllLen,
                                               const char* name, int32_t nameLen);

// Load address and image size of a loaded DLL; 0 and 0 when it is not loaded.
extern "C" void __stdcall Kernel_GetDllArea(const char* name, int32_t nameLen, int32_t* beg, int32_t* size);

}  // namespace vt::kernel
