/* Task control against threads that allocate and collect: the case named by
   VELTRANE_CASE runs in the body of Init and prints one line per check,
   "ok NAME" or "FAIL NAME: ...". A case that deadlocks never prints its
   last line; the scenario's time limit ends it. */
#include <veltrane/Init.h>

#include "print.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buf, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
void VT_CALL Sleep(uint32_t ms) VT_DLL(KERNEL32, Sleep);

#define SUSPENDED (1u << Kernel_taskSuspended)
#define CLOSED (1u << Kernel_taskClosed)

static const uint16_t noName[1];
static volatile int32_t views, polls;
static int32_t failures;

Init_Closing Init_closing;

static void Check(const char *name, int ok) {
    char buf[160];
    int n = 0;
    for (const char *s = ok ? "ok " : "FAIL "; *s; ++s) buf[n++] = *s;
    for (const char *s = name; *s && n < 150; ++s) buf[n++] = *s;
    buf[n] = 0;
    if (!ok) ++failures;
    PrintLine(buf);
}

static int32_t Create(Kernel_TaskBody body, void *param) {
    int32_t id;
    Kernel_cCreateTask(body, param, 0, noName, 1, 0, &id);
    return id;
}

/* A list of a few hundred records, dropped and built again, and now and
   then an array of 4 KB: the task collects now and then, through its own
   allocations. */
static void VT_CALL Allocates(int32_t id, void *param) {
    Init_Item head = 0;
    for (uint32_t i = 0;; ++i) {
        Init_Item x = (Init_Item)Kernel_NewRec((int32_t)Init_Item_rec_desc);
        x->value = (int32_t)i;
        x->next = (i & 255) ? head : 0;
        head = x;
        if ((i & 255) == 0) Kernel_NewArr(VT_ELEM_INT8, 4096, 1);
    }
}

/* Like the sample's poller: wakes every 20 ms and asks whether to end. */
static void VT_CALL Polls(int32_t id, void *param) {
    while (!Kernel_cShouldComplete(id)) {
        Kernel_cSleep(20);
        ++polls;
    }
}

/* A viewer that allocates while the dumped task stands still. */
static void VT_CALL CountingViewer(void) {
    Kernel_NewRec((int32_t)Init_Item_rec_desc);
    ++views;
}

static void SuspendResumeStackDump(void) {
    int32_t id = Create(Allocates, 0);
    Kernel_InstallTrapViewer(CountingViewer);
    int suspended = 1, stacks = 1;
    for (int round = 0; round < 1000; ++round) {
        Kernel_cSuspendTask(id, 0);
        suspended = suspended && (Kernel_cTaskState(id) & SUSPENDED);
        Kernel_cResumeTask(id);
        int32_t base, fp, sp;
        Kernel_cGetTaskStack(id, &base, &fp, &sp);
        stacks = stacks && sp != 0 && (uint32_t)sp < (uint32_t)base;
        Kernel_cDumpTask(id);
        Kernel_NewRec((int32_t)Init_Item_rec_desc);
    }
    Kernel_InstallTrapViewer(0);
    Check("suspended in every round", suspended);
    Check("a stack in every round", stacks);
    Check("dumped in every round", views == 1000);
    Kernel_cAbortTask(id);
}

/* Arrays of 256 KB one after the other: the task is counted at the
   allocation gate for all but a few instructions of each round, while its
   array is cleared. It is suspended at its next pass of the gate. */
static void VT_CALL AllocatesLarge(int32_t id, void *param) {
    for (;;) Kernel_NewArr(VT_ELEM_INT8, 256 << 10, 1);
}

static void SuspendWhileClearing(void) {
    int32_t id = Create(AllocatesLarge, 0);
    int suspended = 1;
    for (int round = 0; round < 5; ++round) {
        Kernel_cSuspendTask(id, 0);
        suspended = suspended && (Kernel_cTaskState(id) & SUSPENDED);
        Kernel_cResumeTask(id);
    }
    Check("suspended while it clears its arrays, in every round", suspended);
    Kernel_cAbortTask(id);
}

static void SleepingPoller(void) {
    int32_t id = Create(Polls, 0);
    int suspended = 1;
    for (int round = 0; round < 1000; ++round) {
        Kernel_cSuspendTask(id, 0);
        suspended = suspended && (Kernel_cTaskState(id) & SUSPENDED);
        Kernel_cResumeTask(id);
        Sleep((uint32_t)round % 3);
    }
    Check("poller suspended in every round", suspended);
    Kernel_cCompleteTask(id);
    Kernel_cWaitTaskComplete(id, 10000);
    Check("poller ran and completed", polls > 0 && (Kernel_cTaskState(id) & (1u << Kernel_taskCompleted)));
    Kernel_cCloseTask(id, &(uint8_t){0});
}

static void Aborts(void) {
    int closed = 1;
    for (int round = 0; round < 100; ++round) {
        int32_t id = Create(Allocates, 0);
        Sleep((uint32_t)round % 20);
        Kernel_cAbortTask(id);
        closed = closed && Kernel_cTaskState(id) == CLOSED;
        Kernel_Collect();
    }
    Check("aborted 100 times, each followed by a collection", closed);
}

/* Holds the module list's lock in its own code, as a module may. */
static volatile int32_t holding;
static void VT_CALL HoldsModuleList(int32_t id, void *param) {
    Kernel_cLockModList();
    holding = 1;
    for (;;) Kernel_NewRec((int32_t)Init_Item_rec_desc);
}

/* What the task held through a c-lock is given back when it is aborted:
   the collection after it takes the module list's lock. */
static void AbortHoldingCLock(void) {
    int32_t id = Create(HoldsModuleList, 0);
    while (!holding) Sleep(1);
    Kernel_cAbortTask(id);
    Kernel_Collect();
    Check("aborted with a c-lock held, then collected", Kernel_cTaskState(id) == CLOSED);
}

static void Closes(void) {
    int closed = 1;
    for (int round = 0; round < 20; ++round) {
        int32_t id = Create(Allocates, 0);
        Sleep(10 + (uint32_t)round % 10);
        uint8_t ok = 0;
        Kernel_cCloseTask(id, &ok);
        closed = closed && ok && Kernel_cTaskState(id) == CLOSED;
        if (!ok) Kernel_cAbortTask(id);
        Kernel_Collect();
    }
    Check("closed while allocating, 20 times", closed);
}

void VT_CALL Init_Closing_FINALIZE(void *self) {
    for (int i = 0; i < 64; ++i) Kernel_NewArr(VT_ELEM_INT8, 1 << 20, 1);
    PrintLine("finalizer allocated 64 MB");
}

static void QuitWhileAllocating(void) {
    for (int i = 0; i < 8; ++i) Create(Allocates, 0);
    Init_closing = (Init_Closing)Kernel_NewRec((int32_t)Init_Closing_rec_desc);
    Sleep(200);
    PrintLine("quit");
    Kernel_Quit(7);
}

static int Is(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* In the main loop: until Kernel.Start, the body holds the module list's
   lock, which a task whose allocation leaves the fast path waits for. */
static void VT_CALL MainLoop(void) {
    char which[32];
    uint32_t n = GetEnvironmentVariableA("VELTRANE_CASE", which, sizeof which);
    if (n == 0 || n >= sizeof which) which[0] = 0;
    if (Is(which, "suspend")) {
        SuspendResumeStackDump();
        SuspendWhileClearing();
    }
    else if (Is(which, "poll")) SleepingPoller();
    else if (Is(which, "abort")) {
        Aborts();
        AbortHoldingCLock();
    }
    else if (Is(which, "close")) Closes();
    else if (Is(which, "quit")) QuitWhileAllocating();
    if (failures == 0) PrintLine("done");
}

VT_MODULE_BODY(Init) { Kernel_Start(MainLoop); }
