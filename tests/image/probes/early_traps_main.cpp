// Start-up in a process that lacks what Init needs, as VELTRANE_PROBE asks:
//   no-slot     every thread-local storage slot is taken, so InitTLS fails;
//   no-cluster  no reservation of address space large enough for the first
//               heap cluster is granted (the image's import of VirtualAlloc
//               is replaced), so SetUpHeap fails.
// Either is trap 100 before the main thread's record has its slot. The C
// runtime starts first, so that this is done before the entry stub runs.
#include <windows.h>

#include <cstdint>

extern "C" void BootEntry();

namespace {

decltype(&VirtualAlloc) realVirtualAlloc;

// The smallest reservation that the heap would take for its first cluster.
constexpr SIZE_T smallestClusterReservation = 262144;

LPVOID WINAPI RefusingVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if ((type & MEM_RESERVE) && size >= smallestClusterReservation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return realVirtualAlloc(address, size, type, protect);
}

// Points the image's import slot of KERNEL32's VirtualAlloc at the refusing one.
bool ReplaceVirtualAlloc() {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), "KERNEL32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char*>(byName->Name), "VirtualAlloc") != 0) continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old);
            realVirtualAlloc = reinterpret_cast<decltype(&VirtualAlloc)>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<DWORD>(&RefusingVirtualAlloc);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return true;
        }
    }
    return false;
}

}  // namespace

int main() {
    char probe[32];
    DWORD n = GetEnvironmentVariableA("VELTRANE_PROBE", probe, sizeof(probe));
    if (n == 0 || n >= sizeof(probe)) return 2;
    if (lstrcmpA(probe, "no-cluster") == 0) {
        if (!ReplaceVirtualAlloc()) return 3;
    } else if (lstrcmpA(probe, "no-slot") == 0) {
        while (TlsAlloc() != TLS_OUT_OF_INDEXES) {
        }
    } else {
        return 2;
    }
    BootEntry();
    return 4;
}
