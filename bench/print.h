// What the benchmark bodies share: their output, which needs no C runtime,
// the performance counter, and the best of several timed rounds.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::bench {

inline void Write(const char* s, DWORD n) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, n, &written, nullptr);
}

inline void Print(const char* s) { Write(s, static_cast<DWORD>(lstrlenA(s))); }

// v / 100 with two decimals, at least one digit before the point.
inline void PrintHundredths(uint64_t v) {
    char text[24];
    char* p = text + sizeof(text);
    for (int i = 0; i < 3 || v; ++i, v /= 10) {
        if (i == 2) *--p = '.';
        *--p = static_cast<char>('0' + v % 10);
    }
    Write(p, static_cast<DWORD>(text + sizeof(text) - p));
}

inline uint64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Hundredths of a nanosecond per iteration of body: the best of five rounds.
template <typename Body>
uint64_t BestPerIteration(int iterations, Body body) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    uint64_t best = ~0ull;
    for (int round = 0; round < 5; ++round) {
        uint64_t start = Now();
        for (int i = 0; i < iterations; ++i) body();
        uint64_t perIteration = (Now() - start) * 100000000000ull / frequency.QuadPart / iterations;
        if (perIteration < best) best = perIteration;
    }
    return best;
}

}  // namespace vt::bench
