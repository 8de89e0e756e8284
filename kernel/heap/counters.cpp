// The counting build's record of counters and its report at the end of a run.
#include "kernel/heap/counters.h"

namespace vt::kernel {

#ifdef VT_COUNTERS

// Static storage starts at zero, so counts made before any heap set-up are kept.
HeapCounters heapCounters;

// The maximum is raised by a compare-and-swap loop. A failed exchange reloads max, so with steps
// 12 and max 5, another thread storing 9 first causes a retry against 9, while its storing 20 ends
// the loop.
void CountLargeSearch(int64_t steps) {
    CountShared(&HeapCounters::largeSearches);
    CountShared(&HeapCounters::largeSteps, steps);
    int64_t max = __atomic_load_n(&heapCounters.largeMaxSteps, __ATOMIC_RELAXED);
    while (steps > max && !__atomic_compare_exchange_n(&heapCounters.largeMaxSteps, &max, steps, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

namespace {

// A line built in place, without heap memory. Text past 96 bytes is dropped, and there is no
// closing zero: length alone says where it ends.
struct Line {
    char text[96];
    int length = 0;
    void Add(const char* s) {
        while (*s && length < static_cast<int>(sizeof text)) text[length++] = *s++;
    }
    void Add(int64_t v) {
        char digits[24];
        int n = 0;
        // Negated as unsigned, since the lowest int64_t has no positive counterpart.
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        // Digits come out lowest first, 305 as 5, 0, 3, and are copied backwards below. The do
        // loop gives 0 its one digit.
        do digits[n++] = static_cast<char>('0' + u % 10);
        while (u /= 10);
        if (v < 0) Add("-");
        while (n > 0 && length < static_cast<int>(sizeof text)) text[length++] = digits[--n];
    }
};

struct Named {
    const char* name;
    int64_t HeapCounters::*field;
};

constexpr Named plain[] = {
    {"collections", &HeapCounters::collections},
    {"misses-served-by-another-collection", &HeapCounters::missesServedByOther},
    {"freezes", &HeapCounters::freezes},
    {"threads-scanned-frozen", &HeapCounters::threadsScanned},
    {"candidates", &HeapCounters::candidates},
    {"candidate-batches", &HeapCounters::candidateBatches},
    {"candidate-blocks", &HeapCounters::candidateBlocks},
    {"candidate-index-words", &HeapCounters::candidateIndexWords},
    {"interface-checks", &HeapCounters::interfaceChecks},
    {"swept-blocks", &HeapCounters::sweptBlocks},
    {"large-searches", &HeapCounters::largeSearches},
    {"large-search-steps", &HeapCounters::largeSteps},
    {"large-search-max-steps", &HeapCounters::largeMaxSteps},
    {"cache-refills", &HeapCounters::cacheRefills},
    {"cache-cuts", &HeapCounters::cacheCuts},
    {"split-rests", &HeapCounters::splitRests},
    {"index-locked-ors", &HeapCounters::indexOrs},
    {"joined-index-words", &HeapCounters::joinedIndexWords},
    {"heap-growths", &HeapCounters::growths},
    {"heap-grown-bytes", &HeapCounters::grownBytes},
    {"heap-peak-bytes", &HeapCounters::peakTotal},
};
// Kept apart from plain because these fields hold ticks, which the report converts to
// microseconds.
constexpr Named timed[] = {
    {"freeze-us", &HeapCounters::freezeTicks},
    {"mark-us", &HeapCounters::markTicks},
    {"sweep-us", &HeapCounters::sweepTicks},
};
// Indexed by CollectCause, so the order must follow the enum; the assertion below checks only the
// number of names.
constexpr const char* causeNames[] = {"collections-requested", "collections-lists-missed", "collections-heap-full",
                                      "collections-growth-failed"};
static_assert(sizeof causeNames / sizeof causeNames[0] == static_cast<int>(CollectCause::count));

void Write(HANDLE h, const char* name, int64_t value) {
    Line l;
    l.Add("counter ");
    l.Add(name);
    l.Add(" ");
    l.Add(value);
    l.Add("\n");
    DWORD written;
    WriteFile(h, l.text, static_cast<DWORD>(l.length), &written, nullptr);
}

}  // namespace

void ReportCounters() {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("VELTRANE_COUNTERS", path, sizeof path);
    // 0 means unset or empty; a result of the buffer's size or more means the path did not fit.
    if (n == 0 || n >= sizeof path) return;
    bool toStderr = path[0] == '-' && path[1] == 0;
    HANDLE h = toStderr ? GetStdHandle(STD_ERROR_HANDLE)
                        : CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA fails with INVALID_HANDLE_VALUE, while GetStdHandle gives null when the process
    // has no standard error.
    if (h == INVALID_HANDLE_VALUE || !h) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (const Named& c : plain) Write(h, c.name, heapCounters.*c.field);
    for (int i = 0; i < static_cast<int>(CollectCause::count); ++i) Write(h, causeNames[i], heapCounters.byCause[i]);
    // Multiplied before dividing, to keep short times: 25 ticks at 10000000 per second give 2,
    // where dividing first would give 0.
    for (const Named& c : timed) Write(h, c.name, heapCounters.*c.field * 1000000 / (frequency.QuadPart ? frequency.QuadPart : 1));
    if (!toStderr) CloseHandle(h);
}

#endif

}  // namespace vt::kernel
