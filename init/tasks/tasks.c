/* A task that waits until it is asked to complete. Start creates it; its
   body sleeps in rounds and asks after each whether it should complete.
   Stop asks it to, waits for its thread to end and closes it.
   A task still running when the process ends is asked by the kernel and
   completes on its own as well. While it runs, the module is not unloaded. */
#include <veltrane/DemoTasks.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

enum { roundMs = 20, stopMs = 5000 };

static const uint16_t name[] = {'P', 'o', 'l', 'l', 'e', 'r', 0};
static int32_t poller;

static void Print(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle((uint32_t)-11), s, n, &written, 0);
}

static void VT_CALL Poll(int32_t id, void *param) {
    (void)param;
    while (!Kernel_cShouldComplete(id)) Kernel_cSleep(roundMs);
    Print("Poller: asked to complete, completes\r\n");
}

void VT_CALL DemoTasks_Start(void) {
    if (poller) return Print("Poller runs already\r\n");
    Kernel_cCreateTask(Poll, 0, 0, name, sizeof name / sizeof name[0], 0, &poller);
    Print("Poller started\r\n");
}

void VT_CALL DemoTasks_Stop(void) {
    if (!poller) return Print("Poller is not running\r\n");
    Kernel_cCompleteTask(poller);
    Kernel_cWaitTaskComplete(poller, stopMs);
    uint32_t state = Kernel_cTaskState(poller);
    uint8_t ok;
    Kernel_cCloseTask(poller, &ok);
    poller = 0;
    Print(state & (1u << Kernel_taskCompleted) ? "Poller completed and closed\r\n" : "Poller did not complete, closed\r\n");
}

VT_MODULE_BODY(DemoTasks) {}
