/* A program of its own with one window that takes the activation when it
   appears, for the splash window to lose it to. Ends after 15 s, or when
   it is told to close. */
#include <windows.h>

int main(void) {
    WNDCLASSA wc = {0};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "VTACTIVATOR";
    RegisterClassA(&wc);
    HWND wnd = CreateWindowExA(0, wc.lpszClassName, "activator", WS_OVERLAPPEDWINDOW, 700, 20, 200, 120, NULL, NULL,
                               wc.hInstance, NULL);
    /* Showing it activates it; a later SetForegroundWindow of its own could
       take the front back after the splash window handed it on. */
    ShowWindow(wnd, SW_SHOWNORMAL);
    SetTimer(NULL, 0, 15000, NULL);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0 && msg.message != WM_TIMER) DispatchMessageA(&msg);
    return 0;
}
