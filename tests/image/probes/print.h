#pragma once
#include <windows.h>

inline void Print(const char* s) {
    DWORD n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, n, &written, nullptr);
}
