#include "trap_handler.h"

#include "kernel.h"
#include "message_box.h"

namespace vt::kernel {

namespace {

char* appendText(char* p, const char* s) {
    while (*s) *p++ = *s++;
    return p;
}

char* appendHex(char* p, uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[v >> shift & 15];
    return p;
}

}  // namespace

// Until exceptions are turned into numbered traps, an exception in a kernel
// thread is reported with its code and address, and the system shuts down
// with exit code 1, as it does for a trap before the main loop has started.
extern "C" EXCEPTION_DISPOSITION __cdecl TrapHandler(EXCEPTION_RECORD* rec, void*, CONTEXT*, void*) {
    static volatile LONG handling;
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    bool nested = InterlockedExchange(&handling, 1) != 0;
    char text[96];
    char* p = appendText(text, "exception ");
    p = appendHex(p, rec->ExceptionCode);
    p = appendText(p, " at pc=");
    p = appendHex(p, reinterpret_cast<uint32_t>(rec->ExceptionAddress));
    *p = 0;
    if (!nested) ShowMessageBox(nullptr, text, "Trap", MB_OK | MB_ICONERROR);
    if (nested || GetCurrentThreadId() != mainThreadId) ExitProcess(1);
    Kernel_Quit(1);
    return ExceptionContinueSearch;
}

}  // namespace vt::kernel
