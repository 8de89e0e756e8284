/* The first DLL of the loading benchmark's peer, as small as Bm0000. */
#include <windows.h>

__declspec(dllexport) int P(int x) { return x + 1; }
__declspec(dllexport) int Q(int x) { return x * 2; }
__declspec(dllexport) int R(void) { return (int)GetTickCount(); }

BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID reserved) {
    (void)h, (void)reason, (void)reserved;
    return TRUE;
}
