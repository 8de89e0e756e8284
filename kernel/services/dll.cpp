// Windows DLLs for compiled modules: loading one, a procedure of one, and
// the address range of one. DLL names are byte strings; one without its 0
// inside its array stops with the index trap before Windows reads it.
#include <windows.h>

#include "abi/directory.h"
#include "kernel/open_array.h"

namespace vt::kernel {

namespace {

const char* Terminated(const char* s, int32_t len) {
    StringLength(OpenArray<const char>{s, len});
    return s;
}

}  // namespace

// The handle is not kept: the DLL stays loaded for the life of the process.
extern "C" void __stdcall Kernel_LoadDll(char* name, int32_t nameLen, bool* ok) {
    *ok = LoadLibraryA(Terminated(name, nameLen)) != nullptr;
}

// Only DLLs already loaded are searched, so that binding an import never loads one.
extern "C" int32_t __stdcall Kernel_ThisDllObj(int32_t mode, int32_t, char* dll, int32_t dllLen, char* name,
                                               int32_t nameLen) {
    if (mode != static_cast<int32_t>(abi::Mode::procedure)) return 0;
    HMODULE h = GetModuleHandleA(Terminated(dll, dllLen));
    if (!h) return 0;
    return reinterpret_cast<int32_t>(GetProcAddress(h, Terminated(name, nameLen)));
}

extern "C" void __stdcall Kernel_GetDllArea(char* name, int32_t nameLen, int32_t* beg, int32_t* size) {
    constexpr int32_t headerOffsetAt = 0x3C, imageSizeAt = 0x50;  // in the DOS header, in the PE header
    *beg = 0;
    *size = 0;
    HMODULE h = GetModuleHandleA(Terminated(name, nameLen));
    if (!h) return;
    auto image = reinterpret_cast<const uint8_t*>(h);
    const uint8_t* header = image + *reinterpret_cast<const int32_t*>(image + headerOffsetAt);
    *beg = reinterpret_cast<int32_t>(h);
    *size = *reinterpret_cast<const int32_t*>(header + imageSizeAt);
}

}  // namespace vt::kernel
