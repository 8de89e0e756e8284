// The splash window seen from a module body, after start-up has passed its
// waits. What VELTRANE_PROBE asks for:
//   state     prints how start-up got past the waits and where the window is, then Quit(0)
//   click     prints the window and "ready", then waits for the window to close
//   activate  the same, with a visible top-level window of its own beside it,
//             and says afterwards whether that window is in front
// Waiting for the window to close ends after 30 s with "still open" and exit code 2.
#include "boot/linked_module.h"
#include "kernel/kernel.h"
#include "kernel/splash/splash.h"
#include "print.h"

using namespace vt::kernel;

namespace {

constexpr DWORD closeLimit = 30000;  // ms

void PrintNumber(long v) {
    char text[16];
    char* p = text + sizeof(text);
    *--p = 0;
    bool negative = v < 0;
    unsigned long u = negative ? -static_cast<unsigned long>(v) : v;
    do *--p = static_cast<char>('0' + u % 10); while (u /= 10);
    if (negative) *--p = '-';
    Print(p);
}

const char* OutcomeName(FvlOutcome o) {
    switch (o) {
    case FvlOutcome::waiting: return "waiting";
    case FvlOutcome::painted: return "painted";
    case FvlOutcome::noWindow: return "no window";
    case FvlOutcome::timedOut: return "timed out";
    case FvlOutcome::notWaited: return "not waited";
    }
    return "?";
}

void PrintState() {
    Print("outcome ");
    Print(OutcomeName(fvlOutcome));
    Print(fvlInit ? "\npainted yes\n" : "\npainted no\n");
    RECT r;
    if (fvlWnd && GetWindowRect(fvlWnd, &r)) {
        Print("window");
        long corners[] = {r.left, r.top, r.right, r.bottom};
        for (long v : corners) {
            Print(" ");
            PrintNumber(v);
        }
        Print("\n");
    }
}

HWND OwnWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = "VTSPLASHPROBE";
    RegisterClassA(&wc);
    HWND wnd = CreateWindowExA(0, wc.lpszClassName, "probe", WS_OVERLAPPEDWINDOW, 20, 20, 200, 120, nullptr, nullptr,
                               wc.hInstance, nullptr);
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
    return wnd;
}

// Runs the main thread's messages until done() or the limit.
template <typename Done>
bool PumpUntil(Done done, DWORD limit) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > limit) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return true;
}

}  // namespace

VT_MODULE_BODY(SplashProbe) {
    char mode[16] = "state";
    GetEnvironmentVariableA("VELTRANE_PROBE", mode, sizeof(mode));
    PrintState();
    if (lstrcmpA(mode, "state") == 0) Kernel_Quit(0);
    HWND own = lstrcmpA(mode, "activate") == 0 ? OwnWindow() : nullptr;
    // Returns once the splash thread is back in its message loop, so its first paint is complete.
    DWORD_PTR ignored;
    SendMessageTimeoutA(fvlWnd, WM_NULL, 0, 0, SMTO_NORMAL, closeLimit, &ignored);
    Print("ready\n");
    if (!PumpUntil([] { return !IsWindow(fvlWnd); }, closeLimit)) {
        Print("still open\n");
        Kernel_Quit(2);
    }
    Print("closed\n");
    if (own) {
        // The splash thread brings it forward on its way out; the activation
        // may arrive later, on a loaded machine much later.
        PumpUntil([own] { return GetForegroundWindow() == own; }, closeLimit);
        Print(GetForegroundWindow() == own ? "foreground own window\n" : "foreground another window\n");
    }
    Kernel_Quit(0);
}
