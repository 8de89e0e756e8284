/* The template of the further DLLs: each imports KERNEL32 and P and Q of
   the DLL before it, whose name the generator writes in, as Bm0001 does;
   dl_next.def exports its own under the same names. */
#include <windows.h>

__declspec(dllimport) int P(int x);
__declspec(dllimport) int Q(int x);

int NextP(int x) { return P(x) + 1; }
int NextQ(int x) { return Q(x) + 2; }
int NextR(void) { return (int)GetTickCount(); }

BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID reserved) {
    (void)h, (void)reason, (void)reserved;
    return TRUE;
}
