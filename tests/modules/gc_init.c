/* The collector seen from a compiled module. Objects that must die are
   made in frames that have returned, and the stack below is overwritten
   before each collection, so that no stale word keeps them. */
#include <veltrane/Init.h>

#include "print.h"

Init_Noted Init_rescued, Init_atExit;
Kernel_WeakPointer Init_weak;
Init_Node Init_live;

static void PrintNumbered(const char *text, int32_t n) {
    char line[64];
    int i = 0;
    while (text[i]) {
        line[i] = text[i];
        ++i;
    }
    line[i++] = ' ';
    if (n >= 10) line[i++] = (char)('0' + n / 10 % 10);
    line[i++] = (char)('0' + n % 10);
    line[i] = 0;
    PrintLine(line);
}

void VT_CALL Init_Noted_FINALIZE(void *self) {
    Init_Noted n = self;
    PrintNumbered("finalize", n->id);
    if (n->keep) Init_rescued = n;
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

static Init_Node NewNode(void) { return (Init_Node)Kernel_NewRec((int32_t)Init_Node_rec_desc); }

static Init_Noted NewNoted(int32_t id, int32_t keep) {
    Init_Noted n = (Init_Noted)Kernel_NewRec((int32_t)Init_Noted_rec_desc);
    n->id = id;
    n->keep = keep;
    return n;
}

static void *Target(Kernel_WeakPointer w) {
    void *p;
    Kernel_WeakPointer_Target_call(w, &p);
    return p;
}

/* A cycle of two nodes that nothing reaches but the weak pointer. */
static __attribute__((noinline)) void MakeCycle(void) {
    Init_Node x = NewNode(), y = NewNode();
    x->a = y;
    y->a = x;
    Init_weak = Kernel_NewWeakPointer(x);
}

static __attribute__((noinline)) void MakeDead(int32_t first, int32_t count, int32_t keep) {
    for (int32_t i = 0; i < count; ++i) NewNoted(first + i, keep);
}

void VT_CALL Sleep(uint32_t ms) VT_DLL(KERNEL32, Sleep);

enum { builders = 6, keptItems = 500 };
static volatile int32_t stopBuilding, damaged, rounds[builders];

static Init_Item Build(int32_t n, uint32_t seed) {
    Init_Item head = 0;
    for (int32_t i = 0; i < n; ++i) {
        Init_Item x = (Init_Item)Kernel_NewRec((int32_t)Init_Item_rec_desc);
        x->next = head;
        x->value = (int32_t)(seed * (uint32_t)(i + 1));
        x->sum = x->value + (head ? head->sum : 0);
        head = x;
    }
    return head;
}

static int32_t Intact(Init_Item head, int32_t n) {
    int32_t count = 0;
    for (; head; head = head->next, ++count)
        if (head->sum != head->value + (head->next ? head->next->sum : 0)) return 0;
    return count == n;
}

/* Each task keeps one list on its stack and builds others that die. */
static void VT_CALL Builds(int32_t id, void *param) {
    (void)id;
    int32_t k = (int32_t)param;
    uint32_t seed = (uint32_t)k * 7919 + 1;
    Init_Item kept = Build(keptItems, seed);
    while (!stopBuilding) {
        int32_t n = 200 + (int32_t)(seed % 300);
        if (!Intact(Build(n, seed), n) || !Intact(kept, keptItems)) ++damaged;
        seed = seed * 1103515245 + 12345;
        ++rounds[k];
    }
}

/* Tasks allocating against the main thread's collections: nothing they
   hold is lost or damaged, and the heap stays near the live data. It runs
   in the main loop: until Kernel.Start, the body holds the module list's
   lock, which a task whose allocation misses the free lists waits for. */
static void BuildersAgainstCollections(void) {
    static const uint16_t name[] = {'B', 0};
    int32_t ids[builders];
    for (int32_t k = 0; k < builders; ++k) Kernel_cCreateTask(Builds, (void *)k, 0, name, 2, 0, &ids[k]);
    for (int i = 0; i < 100; ++i) {
        Kernel_Collect();
        Sleep(5);
    }
    stopBuilding = 1;
    int32_t ran = 0;
    for (int32_t k = 0; k < builders; ++k) {
        uint8_t ok;
        Kernel_cWaitTaskComplete(ids[k], 10000);
        Kernel_cCloseTask(ids[k], &ok);
        ran += rounds[k] > 0;
    }
    PrintLine(ran == builders ? "tasks: every builder ran" : "tasks: a builder did not run");
    PrintLine(damaged == 0 ? "tasks: lists intact" : "tasks: lists damaged");
    PrintLine(Kernel_Used() < 16 << 20 ? "tasks: heap near the live data" : "tasks: heap grew far beyond the live data");
}

static void VT_CALL MainLoop(void) {
    BuildersAgainstCollections();
    Init_atExit = NewNoted(9, 0);
    PrintLine("end of main loop");
}

VT_MODULE_BODY(Init) {
    Init_live = NewNode();
    Init_live->value = 42;
    MakeCycle();
    PrintLine(Target(Init_weak) ? "weak: target" : "weak: nil");
    CleanCollect();
    PrintLine(Target(Init_weak) ? "cycle: kept" : "cycle: collected");
    PrintLine(Init_live->value == 42 ? "live: intact" : "live: damaged");

    MakeDead(1, 3, 0);
    CleanCollect();
    PrintLine("collected");

    MakeDead(7, 1, 1);
    CleanCollect();
    CleanCollect();
    PrintLine(Init_rescued && Init_rescued->id == 7 ? "rescued 7" : "rescued none");

    MakeDead(8, 1, 0);
    ClearStack();
    Kernel_FastCollect();
    PrintLine(Kernel_WouldFinalize() ? "would finalize" : "would not finalize");
    CleanCollect();
    PrintLine(Kernel_WouldFinalize() ? "would finalize" : "would not finalize");

    Kernel_Start(MainLoop);
}
