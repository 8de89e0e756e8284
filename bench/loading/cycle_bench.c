/* The cycles benchmark: BENCH_CYCLES (100000) load/unload cycles of the
   small module Bm0000 in one session, run by the real image as its Init.
   Each cycle loads the module through Kernel.ThisMod, looks its three
   exports up, calls P and unloads it. After every thousand cycles it
   measures the time of that thousand, the module memory the kernel counts
   (Kernel.Used, less the heap's clusters), and from the platform the
   process's committed private memory and its free address space. It prints the first and the last thousand side by side and
   every tenth in between; then it calls P of the first copy, held since
   the first cycle in a global, which must trap. */
#include <veltrane/Init.h>

#include "../../tests/modules/print.h"
#include "../../tests/modules/stale_call.h"

int32_t Init_staleProc;

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buffer, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
int32_t VT_CALL QueryPerformanceCounter(int64_t *count) VT_DLL(KERNEL32, QueryPerformanceCounter);
int32_t VT_CALL QueryPerformanceFrequency(int64_t *frequency) VT_DLL(KERNEL32, QueryPerformanceFrequency);

typedef struct {
    void *base, *allocationBase;
    uint32_t allocationProtect, regionSize, state, protect, type;
} MemoryInfo;
uint32_t VT_CALL VirtualQuery(const void *adr, MemoryInfo *info, uint32_t length) VT_DLL(KERNEL32, VirtualQuery);

enum { block = 1000, unit = 0x10000, memCommit = 0x1000, memFree = 0x10000, memPrivate = 0x20000 };

typedef int32_t(VT_CALL *Proc)(int32_t);

typedef struct {
    int64_t ticks;
    int32_t used, committed, free;  /* KiB */
} Figures;

static void Append(char *line, int *at, const char *s) {
    while (*s) line[(*at)++] = *s++;
}

/* n / 10^decimals, right-aligned in width. */
static void AppendNumber(char *line, int *at, int64_t n, int decimals, int width) {
    char digits[24];
    int d = 0, negative = n < 0;
    uint64_t u = negative ? (uint64_t)-n : (uint64_t)n;
    do {
        digits[d++] = (char)('0' + u % 10);
        u /= 10;
        if (d == decimals) digits[d++] = '.';
    } while (u || (decimals > 0 && d == decimals + 1));
    if (negative) digits[d++] = '-';
    for (int pad = width - d; pad > 0; --pad) line[(*at)++] = ' ';
    while (d) line[(*at)++] = digits[--d];
}

/* The committed private memory, and the free address space counted in
   whole allocation units (64 KiB, aligned): what VirtualAlloc can still
   hand out. A unit of which one page is taken counts as taken. */
static int32_t CommittedAndFree(int32_t *free) {
    uint64_t committed = 0, units = 0;
    MemoryInfo m;
    for (uint32_t a = 0x10000; a < 0x7FFF0000u && VirtualQuery((void *)a, &m, sizeof m) == sizeof m; a = (uint32_t)m.base + m.regionSize) {
        if (m.regionSize == 0) break;
        uint32_t from = (uint32_t)m.base, to = from + m.regionSize;
        if (m.state == memFree && to / unit > (from + unit - 1) / unit) units += to / unit - (from + unit - 1) / unit;
        if (m.state == memCommit && m.type == memPrivate) committed += m.regionSize;
    }
    *free = (int32_t)(units * (unit >> 10));
    return (int32_t)(committed >> 10);
}

static Figures Measure(int64_t ticks) {
    Figures f;
    f.ticks = ticks;
    f.used = (Kernel_Used() - Kernel_Allocated()) >> 10;
    f.committed = CommittedAndFree(&f.free);
    return f;
}

static uint32_t Export(Kernel_Module m, const char *name, int32_t length) {
    Kernel_Object o = Kernel_ThisObject(m, name, length);
    return o ? m->procOrigin + (uint32_t)o->offset : 0;
}

/* One cycle; 0 when the load, a lookup or the call failed. */
static int32_t Cycle(int32_t keep) {
    Kernel_Module m = Kernel_ThisMod(u"Bm0000", 7);
    if (!m) return 0;
    Proc p = (Proc)Export(m, "P", 2);
    if (!p || !Export(m, "Q", 2) || !Export(m, "R", 2) || p(1) != 2) return 0;
    if (keep) Init_staleProc = (int32_t)p;
    Kernel_UnloadMod(m);
    return 1;
}

static int64_t frequency;

static void PrintRow(const char *label, int32_t thousand, Figures f) {
    char line[160];
    int at = 0;
    Append(line, &at, label);
    AppendNumber(line, &at, thousand, 0, 7);
    AppendNumber(line, &at, f.ticks * 1000000 * 100 / frequency / block, 2, 12);
    AppendNumber(line, &at, f.used, 0, 10);
    AppendNumber(line, &at, f.committed, 0, 12);
    AppendNumber(line, &at, f.free, 0, 12);
    line[at] = 0;
    PrintLine(line);
}

/* Each tenth thousand against the first, in the row form of bench/table.sh. */
static void PrintRound(Figures later, Figures first) {
    char line[160];
    int at = 0;
    Append(line, &at, "round | load and unload of Bm0000, a tenth thousand (peer: the first thousand) | us per cycle | ");
    AppendNumber(line, &at, later.ticks * 1000000 * 100 / frequency / block, 2, 0);
    Append(line, &at, " | ");
    AppendNumber(line, &at, first.ticks * 1000000 * 100 / frequency / block, 2, 0);
    line[at] = 0;
    PrintLine(line);
}


VT_MODULE_BODY(Init) {
    char text[16];
    uint32_t n = GetEnvironmentVariableA("BENCH_CYCLES", text, sizeof text);
    int32_t cycles = 0;
    for (uint32_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) cycles = cycles * 10 + text[i] - '0';
    if (cycles < 2 * block) cycles = 100000;
    int32_t blocks = cycles / block, failed = 0;
    QueryPerformanceFrequency(&frequency);

    Figures first = {0, 0, 0, 0}, last = first;
    PrintLine("cycles of Bm0000, per thousand: us per cycle, module memory KiB (Used less the heap), committed KiB, free address space KiB");
    PrintLine("    thousand   us/cycle    module   committed        free");
    for (int32_t b = 1; b <= blocks; ++b) {
        int64_t start, end;
        QueryPerformanceCounter(&start);
        for (int32_t i = 0; i < block; ++i) failed += !Cycle(b == 1 && i == 0);
        QueryPerformanceCounter(&end);
        Figures f = Measure(end - start);
        if (b == 1) first = f;
        last = f;
        if (b == 1 || b % 10 == 0) PrintRow("    ", b, f);
        if (b % 10 == 0) PrintRound(f, first);
    }
    char line[160];
    int at = 0;
    Append(line, &at, "first and last thousand: us/cycle");
    AppendNumber(line, &at, first.ticks * 1000000 * 100 / frequency / block, 2, 9);
    AppendNumber(line, &at, last.ticks * 1000000 * 100 / frequency / block, 2, 9);
    Append(line, &at, ", ratio last/first");
    AppendNumber(line, &at, last.ticks * 100 / first.ticks, 2, 6);
    Append(line, &at, "; committed KiB");
    AppendNumber(line, &at, first.committed, 0, 8);
    AppendNumber(line, &at, last.committed, 0, 8);
    Append(line, &at, "; free address space KiB");
    AppendNumber(line, &at, first.free, 0, 8);
    AppendNumber(line, &at, last.free, 0, 8);
    line[at] = 0;
    PrintLine(line);
    at = 0;
    Append(line, &at, "failed cycles");
    AppendNumber(line, &at, failed, 0, 2);
    line[at] = 0;
    PrintLine(line);
    PrintLine(StaleCallRuns(Init_staleProc) ? "stale call of the first copy: ran" : "stale call of the first copy: trapped");
}
