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

/* A line put together piece by piece and printed by End; what does not
   fit in it is cut. A module may leave any of these unused. */
#define VT_TEST_HELPER static __attribute__((unused))
static char printText[600] __attribute__((unused));
static int printLen __attribute__((unused));
VT_TEST_HELPER void Put(const char *s) {
    while (*s && printLen < (int)sizeof printText - 1) printText[printLen++] = *s++;
    printText[printLen] = 0;
}
/* A 16-bit string: the low byte of each character. */
VT_TEST_HELPER void PutW(const uint16_t *s) {
    while (*s && printLen < (int)sizeof printText - 1) printText[printLen++] = (char)*s++;
    printText[printLen] = 0;
}
VT_TEST_HELPER void PutInt(int32_t n) {
    char d[12];
    int i = 0;
    uint32_t u = n < 0 ? -(uint32_t)n : (uint32_t)n;
    if (n < 0) Put("-");
    do d[i++] = (char)('0' + u % 10); while ((u /= 10) && i < 11);
    while (i > 0) {
        char c[2] = {d[--i], 0};
        Put(c);
    }
}
VT_TEST_HELPER void End(void) {
    PrintLine(printText);
    printLen = 0;
    printText[0] = 0;
}
