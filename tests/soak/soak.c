/* Soak.Tasks: one task for each trap kind of DemoTraps, each of which
   traps in its body; every one must end trapped, and be closed. Prints
   "tasks: N trapped, W wrong". The main loop's traps are the shell's,
   through DemoTraps' own commands. */
#include <veltrane/Soak.h>

#include "../modules/print.h"

typedef void(VT_CALL *Command)(void);

/* A task starts with the platform's control word, which masks every
   floating-point exception: 0/0 traps there under the kernel's word only. */
static void VT_CALL RealUnderTheKernelsControlWord(void) {
    uint16_t cw = 0x037E;
    __asm__ volatile("fldcw %0" ::"m"(cw));
    DemoTraps_Real();
}

static const Command kinds[] = {DemoTraps_Assert, DemoTraps_Index,    DemoTraps_NilRead,  DemoTraps_NilWrite,
                                DemoTraps_NilCall, DemoTraps_DivZero, DemoTraps_Overflow, DemoTraps_Illegal,
                                DemoTraps_Stack,   RealUnderTheKernelsControlWord};
static const uint16_t noName[1];

static void VT_CALL RunsCommand(int32_t id, void *param) {
    (void)id;
    ((Command)param)();
}

static void AppendInt(char *buf, int *n, int32_t x) {
    char digits[12];
    int k = 0;
    uint32_t u = (uint32_t)x;
    do digits[k++] = (char)('0' + u % 10), u /= 10; while (u);
    while (k > 0) buf[(*n)++] = digits[--k];
}

void VT_CALL Soak_Tasks(void) {
    int32_t trapped = 0, wrong = 0;
    for (unsigned i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        int32_t id = 0;
        uint8_t closed = 0;
        Kernel_cCreateTask(RunsCommand, (void *)kinds[i], 0, noName, 1, 0, &id);
        Kernel_cWaitTaskComplete(id, 20000);
        if (Kernel_cTaskState(id) == (1u << Kernel_taskTrapped)) ++trapped;
        else ++wrong;
        Kernel_cCloseTask(id, &closed);
        if (!closed) ++wrong;
    }
    char line[64] = "tasks: ";
    int n = 7;
    AppendInt(line, &n, trapped);
    const char *mid = " trapped, ";
    while (*mid) line[n++] = *mid++;
    AppendInt(line, &n, wrong);
    const char *end = " wrong";
    while (*end) line[n++] = *end++;
    line[n] = 0;
    PrintLine(line);
}

VT_MODULE_BODY(Soak) {}
