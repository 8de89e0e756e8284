#include "boot/linked_module.h"
#include "kernel/kernel.h"
#include "sdk/abi/loader_hook.h"

int RunKernelTests();

VT_MODULE_BODY(KernelTests) { Kernel_Quit(RunKernelTests()); }

// The test hook: records the name it was asked for and answers hookAnswer;
// without an answer it reports a failed import of the module asked for.
extern "C" {
char hookAskedFor[256];
vt::abi::Module* hookAnswer;
}

namespace {

void SetText(char16_t* dst, const char* s) {
    while ((*dst++ = static_cast<unsigned char>(*s++))) {
    }
}

}  // namespace

extern "C" vt::abi::Module* __stdcall KernelTests_TestHook_ThisMod(vt::abi::LoaderResult* self, const char* name, int32_t nameLen) {
    int32_t length = nameLen;
    int32_t i = 0;
    for (; i < length && i < 255 && name[i]; ++i) hookAskedFor[i] = name[i];
    hookAskedFor[i] = 0;
    self->res = hookAnswer ? 0 : 3;
    SetText(self->importing, hookAnswer ? "" : hookAskedFor);
    SetText(self->imported, hookAnswer ? "" : "Files.Missing");
    SetText(self->object, "");
    return hookAnswer;
}
