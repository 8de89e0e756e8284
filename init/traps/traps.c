/* One command for each kind of trap. The null pointers and the zeros are
   volatile variables, so that the compiler makes the faulting access
   instead of replacing it with a trap of its own. */
#include <veltrane/DemoTraps.h>

static int32_t *volatile nil;
static void (*volatile nilProc)(void);
static volatile int32_t zero, sink;
static volatile double realZero, realSink;

/* A failed assertion: trap 20, as for a bad argument. */
void VT_CALL DemoTraps_Assert(void) { VT_ASSERT(zero > 0, 20); }

/* The run-time check of compiled code for an index outside its array. */
void VT_CALL DemoTraps_Index(void) { VT_CHECK_TRAP(7); }

void VT_CALL DemoTraps_NilRead(void) { sink = *nil; }

void VT_CALL DemoTraps_NilWrite(void) { *nil = 1; }

void VT_CALL DemoTraps_NilCall(void) {
    nilProc();
    sink = 0;
}

void VT_CALL DemoTraps_DivZero(void) { sink = (sink + 1) / zero; }

/* The overflow of a signed addition, checked by INTO. */
void VT_CALL DemoTraps_Overflow(void) {
    __asm__ volatile("movl $0x7FFFFFFF, %%eax\n\taddl $1, %%eax\n\tinto" ::: "eax", "cc");
}

void VT_CALL DemoTraps_Illegal(void) { __asm__ volatile("ud2"); }

static int32_t Deep(int32_t n) {
    volatile char frame[256];
    frame[0] = (char)n;
    return n < 0 ? 0 : Deep(n + 1) + frame[0];
}

void VT_CALL DemoTraps_Stack(void) { sink = Deep(0); }

/* 0/0: the invalid operation is the one floating-point exception the
   kernel leaves unmasked. */
void VT_CALL DemoTraps_Real(void) {
    realSink = realZero / realZero;
    __asm__ volatile("fwait");
}

VT_MODULE_BODY(DemoTraps) {}
