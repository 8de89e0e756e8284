// What the benchmark bodies share: their output, which needs no C runtime,
// the performance counter, and rounds of a figure timed against its peer.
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

// Hundredths of a nanosecond per iteration of ticks of the performance
// counter spread over iterations; split at whole seconds so that no product
// leaves 64 bits, however long the round.
inline uint64_t PerIteration(uint64_t ticks, int iterations) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart), perSecond = 100000000000ull;
    return (ticks / f * perSecond + ticks % f * perSecond / f) / static_cast<uint64_t>(iterations);
}

// One round of a figure in the form bench/table.sh gathers (bench/README.md):
// "round | FIGURE | UNIT | SYSTEM | PEER", both values given in hundredths.
inline void PrintRound(const char* figure, const char* unit, uint64_t system, uint64_t peer) {
    Print("round | ");
    Print(figure);
    Print(" | ");
    Print(unit);
    Print(" | ");
    PrintHundredths(system);
    Print(" | ");
    PrintHundredths(peer);
    Print("\r\n");
}

struct Best {
    uint64_t system, peer;
};

// Five rounds of a figure: each round measures system and peer (callables
// that return a value of unit in hundredths), one after the other, taking
// turns at going first, and is printed as a row; returns the best of each.
template <typename System, typename Peer>
Best Interleaved(const char* figure, const char* unit, System system, Peer peer) {
    Best best = {~0ull, ~0ull};
    for (int round = 0; round < 5; ++round) {
        uint64_t s, p;
        if (round % 2) p = peer(), s = system();
        else s = system(), p = peer();
        PrintRound(figure, unit, s, p);
        if (s < best.system) best.system = s;
        if (p < best.peer) best.peer = p;
    }
    return best;
}

// Interleaved rounds of iterations of system and of peer, in ns per iteration.
template <typename System, typename Peer>
Best InterleavedPerIteration(const char* figure, int iterations, System system, Peer peer) {
    auto time = [iterations](auto& body) {
        return [iterations, &body] {
            uint64_t start = Now();
            for (int i = 0; i < iterations; ++i) body();
            return PerIteration(Now() - start, iterations);
        };
    };
    return Interleaved(figure, "ns", time(system), time(peer));
}

}  // namespace vt::bench
