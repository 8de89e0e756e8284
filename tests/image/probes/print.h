#pragma once
#include <windows.h>

inline void Print(const char* s) {
    // lstrlenA: a counting loop would become a call of the C runtime's strlen, which images without it lack.
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, static_cast<DWORD>(lstrlenA(s)), &written, nullptr);
}
