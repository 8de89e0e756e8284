/* A line on standard output, through KERNEL32. */
#pragma once
#include <veltrane/module.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *f, const void *s, uint32_t n, uint32_t *written, void *o) VT_DLL(KERNEL32, WriteFile);

static inline void Say(const char *text, int32_t x) {
    char line[64];
    uint32_t n = 0, written;
    while (*text) line[n++] = *text++;
    char digits[12];
    int k = 0;
    /* Digits come out lowest first and are copied back in reverse: 42 is stored as 2, 4. Testing
       after the body lets 0 print one digit. */
    do digits[k++] = (char)('0' + x % 10);
    while (x /= 10);
    while (k) line[n++] = digits[--k];
    line[n++] = '\r', line[n++] = '\n';
    /* Handle -11 is standard output; n bounds the unterminated line. */
    WriteFile(GetStdHandle((uint32_t)-11), line, n, &written, 0);
}
