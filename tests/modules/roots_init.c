/* What the collector keeps and frees, as a compiled Init sees it. The case
   named by VELTRANE_CASE runs in the main loop, after Kernel.Start:
   cleaner  a task whose trap cleaner only its record references traps
            after collections: the cleaner runs;
   weak     a finalizer reads the weak pointers of its record: the one to a
            global target still reads it, the one to a record that only
            the finalized record reaches reads NIL;
   growth   420 MB of live data in the heap's one reservation;
   spike    a 300 MB structure dropped and collected leaves less than
            5 MB above the live data;
   clean    the body found the stack below it cleared: what the loader
            left there would lie in the unwritten slots of the frames that
            live as long as the main loop.
   Objects that must die are made in frames that have returned, and the
   stack below is overwritten before each collection. */
#include <veltrane/Init.h>

#include "print.h"

/* Bodies have fixed parameter lists. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buf, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
void VT_CALL Sleep(uint32_t ms) VT_DLL(KERNEL32, Sleep);

enum { MB = 1 << 20 };

Init_Node Init_target;
Init_Chunk Init_chain;

static void PrintCount(const char *text, int32_t n, const char *unit) {
    char line[96];
    int i = 0;
    for (; text[i]; ++i) line[i] = text[i];
    char digits[12];
    int k = 0;
    do digits[k++] = (char)('0' + n % 10), n /= 10; while (n > 0);
    while (k > 0) line[i++] = digits[--k];
    for (; *unit; ++unit) line[i++] = *unit;
    line[i] = 0;
    PrintLine(line);
}

static __attribute__((noinline)) uint32_t ClearStack(void) {
    volatile uint32_t area[4096];
    for (int i = 0; i < 4096; ++i) area[i] = 0;
    return area[0];
}

static void CleanCollect(void) {
    ClearStack();
    Kernel_Collect();
}

static void *Target(Kernel_WeakPointer w) {
    void *p;
    Kernel_WeakPointer_Target_call(w, &p);
    return p;
}

/* --- cleaner --- */

static volatile int32_t cleanerReady, cleanerGo;

void VT_CALL Init_Cleaner_Cleanup(void *self) {
    Init_Cleaner c = self;
    PrintCount("cleaner ", c->id, "");
}

static __attribute__((noinline)) void PushCleaner(void) {
    Init_Cleaner c = (Init_Cleaner)Kernel_NewRec((int32_t)Init_Cleaner_rec_desc);
    c->id = 77;
    Kernel_PushTrapCleaner((Kernel_TrapCleaner)c);
}

static void VT_CALL TrapsAfterCollections(int32_t id, void *param) {
    PushCleaner();
    ClearStack();
    cleanerReady = 1;
    while (!cleanerGo) Sleep(1);
    *(volatile int32_t *)0 = 1;
}

/* Many records of the cleaner's size after the collections: a block they
   freed is soon another type's, whose slot is no Cleanup. */
static __attribute__((noinline)) void Refill(void) {
    for (int32_t i = 0; i < 200000; ++i) {
        Init_Filler f = (Init_Filler)Kernel_NewRec((int32_t)Init_Filler_rec_desc);
        f->a = f->b = (int32_t)0xDEADBEEF;
    }
}

static void CleanerCase(void) {
    static const uint16_t name[] = {'T', 0};
    int32_t id;
    Kernel_cCreateTask(TrapsAfterCollections, 0, 0, name, 2, 0, &id);
    while (!cleanerReady) Sleep(1);
    for (int i = 0; i < 3; ++i) {
        CleanCollect();
        Refill();
    }
    cleanerGo = 1;
    Kernel_cWaitTaskComplete(id, 20000);
    uint8_t ok;
    Kernel_cCloseTask(id, &ok);
    PrintLine("task ended");
}

/* --- weak --- */

static Init_Node NewNode(void) { return (Init_Node)Kernel_NewRec((int32_t)Init_Node_rec_desc); }

void VT_CALL Init_Holder_FINALIZE(void *self) {
    Init_Holder h = self;
    PrintLine(Target(h->weak) == Init_target ? "finalizer: global target" : "finalizer: global target lost");
    PrintLine(Target(h->weakInner) ? "finalizer: inner kept" : "finalizer: inner nil");
}

static __attribute__((noinline)) void MakeHolder(void) {
    Init_Holder h = (Init_Holder)Kernel_NewRec((int32_t)Init_Holder_rec_desc);
    h->weak = Kernel_NewWeakPointer(Init_target);
    h->inner = NewNode();
    h->weakInner = Kernel_NewWeakPointer(h->inner);
}

static void WeakCase(void) {
    Init_target = NewNode();
    MakeHolder();
    CleanCollect();
    CleanCollect();
    PrintLine(Init_target ? "target alive" : "target lost");
}

/* --- growth and spike --- */

/* Appends chunks to Init_chain until it holds total bytes of objects;
   returns the megabytes reached. Each chunk reaches every later one, so
   that a stale word keeping one early block would keep nearly all. */
static __attribute__((noinline)) int32_t Grow(int32_t total) {
    int32_t have = 0;
    Init_Chunk last = 0;
    while (have < total) {
        Init_Chunk c = (Init_Chunk)Kernel_NewRec((int32_t)Init_Chunk_rec_desc);
        if (!c) break;
        if (last) last->next = c;
        else Init_chain = c;
        last = c;
        have += (int32_t)sizeof *c;
    }
    return have / MB;
}

static void GrowthCase(void) {
    int32_t reached = Grow(420 * MB);
    if (reached >= 420) PrintLine("growth: 420 MB live");
    else PrintCount("growth: stopped at ", reached, " MB");
}

static void SpikeCase(void) {
    CleanCollect();
    int32_t live = Kernel_Allocated();
    int32_t reached = Grow(300 * MB);
    if (reached < 300) PrintCount("spike: stopped at ", reached, " MB");
    Init_chain = 0;
    /* A word that only passes through a register or a scratch slot may keep
       the chain for one collection; a stale word in a frame above Start
       stays, and keeps it through all three. */
    for (int i = 0; i < 3; ++i) CleanCollect();
    int32_t kept = Kernel_Allocated() - live;
    if (kept < 5 * MB) PrintLine("spike: less than 5 MB kept");
    else PrintCount("spike: ", kept / MB, " MB kept");
}

/* Nonzero words in the 4 KB below the body's stack pointer, as it began. */
static int32_t staleBelowBody;

static void CleanCase(void) {
    if (staleBelowBody == 0) PrintLine("clean: the stack below the body was clear");
    else PrintCount("clean: ", staleBelowBody, " words below the body were not");
}

static void VT_CALL MainLoop(void) {
    char which[32];
    uint32_t n = GetEnvironmentVariableA("VELTRANE_CASE", which, sizeof which);
    if (n == 0 || n >= sizeof which) which[0] = 0;
    const char *names[] = {"cleaner", "weak", "growth", "spike", "clean"};
    void (*cases[])(void) = {CleanerCase, WeakCase, GrowthCase, SpikeCase, CleanCase};
    for (int c = 0; c < 5; ++c) {
        int i = 0;
        while (names[c][i] && names[c][i] == which[i]) ++i;
        if (!names[c][i] && !which[i]) {
            cases[c]();
            return;
        }
    }
    PrintLine("no such case");
}

VT_MODULE_BODY(Init) {
    uint32_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    for (uint32_t a = sp - 4096; a < sp; a += 4) staleBelowBody += *(volatile uint32_t *)a != 0;
    Kernel_Start(MainLoop);
}
