// Ends the process with a message when a test does not finish in time, so
// that a deadlock fails its test instead of hanging the run. The watching
// thread is no kernel thread: the exclusive lock does not freeze it.
#pragma once
#include <windows.h>

namespace vt::kernel::testing {

class Watchdog {
public:
    Watchdog(const char* what, DWORD timeoutMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* self);

    const char* what_;
    DWORD timeoutMs_;
    HANDLE done_;
    HANDLE thread_;
};

// Whether the thread with the given identifier owns cs.
inline bool OwnedBy(const CRITICAL_SECTION& cs, DWORD thread) {
    return cs.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread));
}

// Waits until the thread owns cs, then a little longer, so that it has
// gone on to wait for whatever it takes next.
void AwaitOwnerThenSettle(const CRITICAL_SECTION& cs, DWORD thread);

}  // namespace vt::kernel::testing
