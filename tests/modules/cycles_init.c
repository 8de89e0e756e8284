/* Load/unload cycles of a small module seen from a compiled module. Three
   first copies of Cycled leave behind a procedure variable in a global, a
   procedure variable in a record and a record of the copy's type; the
   following copies, each loaded, called and unloaded, must all load, must
   never take the first copies' addresses while those are held, must reuse a few addresses
   rather than take new ones, and must leave the committed module memory
   where it was. At the end the stale procedure variables trap, the
   record's descriptor is readable, and once all is dropped the first
   copies' addresses are given back.
   The test keeps the addresses it compares as page numbers: a word that
   points into a module's blocks would keep them. */
#include <veltrane/Init.h>

#include "print.h"
#include "stale_call.h"

Init_Holder Init_holder;
int32_t Init_staleProc;

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buffer, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);

typedef int32_t(VT_CALL *Proc)(int32_t);
typedef void *(VT_CALL *Maker)(void);

enum { distinctLimit = 8, usedSlack = 2 * 4096 };

static void PrintNumber(const char *text, int32_t n) {
    char line[80];
    int i = 0;
    while (text[i]) line[i] = text[i], ++i;
    line[i++] = ' ';
    char digits[12];
    int d = 0;
    uint32_t u = n < 0 ? (uint32_t)-n : (uint32_t)n;
    do digits[d++] = (char)('0' + u % 10), u /= 10;
    while (u);
    if (n < 0) line[i++] = '-';
    while (d) line[i++] = digits[--d];
    line[i] = 0;
    PrintLine(line);
}

static uint32_t Export(Kernel_Module m, const char *name, int32_t length) {
    Kernel_Object o = Kernel_ThisObject(m, name, length);
    return o ? m->procOrigin + (uint32_t)o->offset : 0;
}

static __attribute__((noinline)) uint32_t ClearStack(void) {
    volatile uint32_t area[4096];
    for (int i = 0; i < 4096; ++i) area[i] = 0;
    return area[0];
}

static uint32_t PageOf(const void *p) { return (uint32_t)p >> 12; }

/* The pages of a module's descriptor and module block, [from, to). */
typedef struct {
    uint32_t desc, from, to;
} Pages;

static Pages PagesOf(Kernel_Module m) {
    Pages p = {PageOf(m), PageOf((void *)m->refBlock), PageOf((void *)(m->data + m->dataSize - 1)) + 1};
    return p;
}

static int32_t Overlaps(Pages a, Pages b) { return a.desc == b.desc || (a.from < b.to && b.from < a.to); }

/* The distinct descriptor pages seen, up to distinctLimit + 1. */
static uint32_t seen[distinctLimit + 1];
static int32_t nofSeen;

static void See(uint32_t desc) {
    for (int32_t i = 0; i < nofSeen; ++i)
        if (seen[i] == desc) return;
    if (nofSeen <= distinctLimit) seen[nofSeen++] = desc;
}

/* One cycle: load, call, unload; the copy's pages. 0 when the load failed or P is wrong. */
static __attribute__((noinline)) int32_t Cycle(Pages *pages) {
    Kernel_Module m = Kernel_ThisMod(u"Cycled", 7);
    if (!m) return 0;
    Proc p = (Proc)Export(m, "P", 2);
    if (!p || p(41) != 42) return 0;
    *pages = PagesOf(m);
    Kernel_UnloadMod(m);
    return 1;
}

/* A record's type: its tag, the word before it. */
static Kernel_Type TypeOfRecord(void *r) { return Kernel_TypeOf(r, (void *)((uint32_t *)r)[-1]); }

/* Three first copies, each unloaded, each held by one thing only: a
   procedure variable in a global of this live module, a procedure
   variable in a live record, a record of the copy's own type. */
enum { byGlobal, byRecordField, byRecordOfItsType, holds };
static const char *const holdNames[holds] = {"a global", "a record's field", "a record of its type"};

static __attribute__((noinline)) int32_t LoadHeld(int32_t how, Pages *pages) {
    Kernel_Module m = Kernel_ThisMod(u"Cycled", 7);
    if (!m) return 0;
    if (how == byGlobal) Init_staleProc = (int32_t)Export(m, "P", 2);
    else if (how == byRecordField) Init_holder->proc = (int32_t)Export(m, "P", 2);
    else Init_holder->thing = ((Maker)Export(m, "NewThing", 9))();
    *pages = PagesOf(m);
    Kernel_UnloadMod(m);
    return m->importers == -1;
}

static __attribute__((noinline)) int32_t DescriptorReadable(uint32_t descPage) {
    Kernel_Type t = TypeOfRecord(Init_holder->thing);
    return PageOf(t) == descPage && *(int32_t *)t == 4 && Init_holder->thing->value == 1;
}

static int32_t *volatile nil;

static void VT_CALL ReadNil(int32_t a, int32_t b, int32_t c) {
    (void)a, (void)b, (void)c;
    volatile int32_t read = *nil;
    (void)read;
}

VT_MODULE_BODY(Init) {
    char text[16];
    uint32_t n = GetEnvironmentVariableA("VELTRANE_CYCLES", text, sizeof text);
    int32_t cycles = 0;
    for (uint32_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) cycles = cycles * 10 + text[i] - '0';

    Pages held[holds];
    Init_holder = (Init_Holder)Kernel_NewRec((int32_t)Init_Holder_rec_desc);
    for (int32_t how = 0; how < holds; ++how)
        if (!LoadHeld(how, &held[how])) {
            PrintLine("a first copy did not load or unload");
            return;
        }
    PrintLine("first copies unloaded");

    int32_t failed = 0, overlapping = 0, usedAfterFew = 0;
    for (int32_t i = 0; i < cycles; ++i) {
        Pages pages;
        if (!Cycle(&pages)) {
            ++failed;
            continue;
        }
        for (int32_t how = 0; how < holds; ++how) overlapping += Overlaps(pages, held[how]);
        See(pages.desc);
        if (i == 10) usedAfterFew = Kernel_Used();
    }
    PrintNumber("failed loads", failed);
    PrintNumber("loads on the held addresses", overlapping);
    PrintLine(nofSeen <= distinctLimit ? "addresses: a few, reused" : "addresses: ever new");
    int32_t grown = Kernel_Used() - usedAfterFew;
    PrintLine(grown <= usedSlack ? "module memory: flat" : "module memory: grows");
    if (grown > usedSlack) PrintNumber("grown by", grown);
    /* A copy loaded now would run if a stale call reached its pages. */
    Kernel_Module live = Kernel_ThisMod(u"Cycled", 7);
    for (int32_t how = 0; how < holds; ++how) {
        char line[80];
        int at = 0;
        for (const char *t = "held by "; *t;) line[at++] = *t++;
        for (const char *t = holdNames[how]; *t;) line[at++] = *t++;
        const char *seen;
        if (how == byRecordOfItsType) {
            seen = DescriptorReadable(held[how].desc) ? ": descriptor readable" : ": descriptor lost";
        } else {
            seen = StaleCallRuns(how == byGlobal ? Init_staleProc : Init_holder->proc) ? ": stale call ran"
                                                                                        : ": stale call trapped";
        }
        while (*seen) line[at++] = *seen++;
        line[at] = 0;
        PrintLine(line);
    }
    if (live) Kernel_UnloadMod(live);
    live = 0;
    /* The thread's record of the last trap holds the stale address. */
    Kernel_Try(ReadNil, 0, 0, 0);

    /* Dropped, the first copies' addresses come back for later loads. */
    Init_holder = 0;
    Init_staleProc = 0;
    int32_t reused = 0;
    for (int32_t i = 0; i < 20 && !reused; ++i) {
        Pages pages;
        ClearStack();
        if (Cycle(&pages))
            for (int32_t how = 0; how < holds; ++how) reused |= Overlaps(pages, held[how]);
    }
    PrintLine(reused ? "dropped: addresses given back" : "dropped: addresses still held");
}
