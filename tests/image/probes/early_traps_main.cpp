// Start-up in a process that lacks what Init needs: every thread-local
// storage slot is taken before the image starts, so InitTLS fails with
// trap 100 before the main thread's record has its slot. The C runtime
// starts first, so that the slots can be taken before the entry stub runs.
#include <windows.h>

extern "C" void BootEntry();

int main() {
    while (TlsAlloc() != TLS_OUT_OF_INDEXES) {
    }
    BootEntry();
    return 2;
}
