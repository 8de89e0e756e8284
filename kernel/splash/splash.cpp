#include "splash.h"

#include "../kernel.h"

namespace vt::kernel {

bool fvlInit;
HANDLE fvlSem;

namespace {

constexpr DWORD mainThreadAccess = 0xF001B;  // required rights, terminate, suspend/resume, get and set context

// Does nothing in this system; called where the first paint would start it.
void CreateSweepThread() {}

// The splash thread. Until the window exists, it does what the window's
// first paint does: release both units of fvlSem.
DWORD WINAPI FvlSh(void*) {
    if (!fvlInit) {
        ReleaseSemaphore(fvlSem, 1, nullptr);
        CreateSweepThread();
        ReleaseSemaphore(fvlSem, 1, nullptr);
        fvlInit = true;
    }
    return 0;
}

}  // namespace

void FvlRun() {
    fvlInit = false;
    HANDLE process = GetCurrentProcess();
    DuplicateHandle(process, GetCurrentThread(), process, &mainThread, mainThreadAccess, FALSE, 0);
    mainThreadId = GetCurrentThreadId();
    fvlSem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, "");
    DWORD id;
    HANDLE splash = CreateThread(nullptr, 1024, FvlSh, nullptr, 0, &id);
    if (splash) CloseHandle(splash);
    Init();
}

}  // namespace vt::kernel
