/* Printing from test modules: a line on the process's standard output,
   through the KERNEL32 import. */
#pragma once
#include <stdint.h>
#include <veltrane/module.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

static inline void PrintLine(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle((uint32_t)-11), s, n, &written, 0);
    WriteFile(GetStdHandle((uint32_t)-11), "\r\n", 2, &written, 0);
}
