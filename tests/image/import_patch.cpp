/*
 * Finds the slot of one named function in the import directory of the process's executable, swaps
 * the pointer there on construction and puts the saved one back on destruction. Calls that bypass
 * this slot are unaffected.
 */
#include "import_patch.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace vt::tests {

namespace {

void** FindSlot(const char* dll, const char* name) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // Once loaded, FirstThunk holds the resolved addresses, so names are read from the
        // parallel OriginalFirstThunk array.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData; ++i) {
            // An import by ordinal has no name to compare.
            if (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) return &slots[i];
        }
    }
    // Callers dereference the result unchecked, so a missing import ends the process.
    std::abort();
}

void Store(void** slot, void* value) {
    DWORD old;
    // The table's page may be read-only.
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}

}  // namespace

ImportPatch::ImportPatch(const char* dll, const char* name, void* replacement)
    : slot_(FindSlot(dll, name)), original_(*slot_) {
    Store(slot_, replacement);
}

ImportPatch::~ImportPatch() { Store(slot_, original_); }

}  // namespace vt::tests
