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
    VT_METHOD(w, Kernel_WeakPointer_rec_Target_SLOT, Kernel_WeakPointer_rec_Target_method)(w, &p);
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

    Init_atExit = NewNoted(9, 0);
    PrintLine("end of body");
}
