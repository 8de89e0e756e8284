// FatalError: the last-resort report, which ends the process.
#include <ole2.h>

#include "kernel/kernel.h"
#include "kernel/splash/splash.h"
#include "kernel/services/floor_division.h"
#include "kernel/messages/message_box.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

namespace {

constexpr int maxText = 255;

}  // namespace

// str is read up to its 0 or its length, whichever comes first.
extern "C" void __stdcall Kernel_FatalError(int32_t id, const char16_t* str, int32_t len) {
    char caption[] = "Error xy";
    caption[6] = static_cast<char>('0' + FloorDiv(id, 10));
    caption[7] = static_cast<char>('0' + FloorMod(id, 10));
    char text[maxText + 1];
    int i = 0;
    for (; i < len && str[i] != 0; ++i) {
        if (i == maxText) Trap<trap::stringTooLong>();
        text[i] = static_cast<char>(str[i]);
    }
    text[i] = 0;
    ShowMessageBox(nullptr, text, caption, MB_OK);
    OleUninitialize();
    // Nothing of the kernel handles what follows; the main frame is only on
    // the main thread's chain.
    if (!inDll && GetCurrentThreadId() == mainThreadId)
        SetExceptionChain(static_cast<ExceptionRegistration*>(excpPtr)->prev);
    FvlEnd();
    EndProcess(1);
}

}  // namespace vt::kernel
