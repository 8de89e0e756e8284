#pragma once
#include <windows.h>

inline void Print(const char* s) {
    // Not a counting loop, which the compiler would make a call of the C runtime's strlen.
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, static_cast<DWORD>(lstrlenA(s)), &written, nullptr);
}
