// What the start-up benchmark's two programs do at their first line: say
// how long ago the platform created the process, and end it.
#pragma once
#include <windows.h>

namespace vt::bench {

// "who: 12.34 ms\r\n" on the standard output, then the end of the process.
[[noreturn]] inline void ReportSinceStartAndExit(const char* who) {
    FILETIME created, exited, kernel, user, now;
    GetSystemTimePreciseAsFileTime(&now);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    ULONGLONG hundredths = (ticks(now) - ticks(created)) / 100;  // of a millisecond; a tick is 100 ns
    char text[64];
    int n = 0;
    while (who[n] && n < 32) text[n] = who[n], ++n;
    text[n++] = ':';
    text[n++] = ' ';
    char digits[24];
    int d = 0;
    do digits[d++] = static_cast<char>('0' + hundredths % 10); while ((hundredths /= 10) || d < 3);
    while (d > 0) {
        if (d == 2) text[n++] = '.';
        text[n++] = digits[--d];
    }
    for (const char* c = " ms\r\n"; *c; ++c) text[n++] = *c;
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    ExitProcess(0);
}

}  // namespace vt::bench
