/* Unload runs Kernel.UnloadMod(Leaver) in a task and Alloc a task that
   allocates a list of records; each waits for its task and says how it
   ended. A task left owning the module lock, or an allocator stopped at a
   closed gate, makes the wait time out. */
#include <veltrane/Unloader.h>

#include "print.h"

enum { waitMs = 20000, nodes = 20000 };

static int32_t finished;

static void VT_CALL UnloadLeaver(int32_t id, void *param) {
    (void)id, (void)param;
    Kernel_Module m = Kernel_ThisLoadedMod("Leaver", 7);
    if (m) Kernel_UnloadMod(m);
    finished = 1;
}

static void VT_CALL Allocate(int32_t id, void *param) {
    (void)id, (void)param;
    Unloader_Node list = 0;
    for (int32_t i = 0; i < nodes; ++i) {
        Unloader_Node n = (Unloader_Node)Kernel_NewRec((int32_t)Unloader_Node_rec_desc);
        if (!n) return;
        n->next = list;
        list = n;
    }
    finished = list != 0;
}

static void RunTask(Kernel_TaskBody body, const uint16_t *name, int32_t length) {
    int32_t id;
    uint8_t ok;
    finished = 0;
    Kernel_cCreateTask(body, 0, 0, name, length, 0, &id);
    Kernel_cWaitTaskComplete(id, waitMs);
    uint32_t state = Kernel_cTaskState(id);
    Kernel_cCloseTask(id, &ok);
    if (!(state & (1u << Kernel_taskCompleted))) PrintLine("Unloader: the task did not end");
}

void VT_CALL Unloader_Unload(void) {
    static const uint16_t name[] = {'U', 'n', 'l', 'o', 'a', 'd', 0};
    RunTask(UnloadLeaver, name, 7);
    PrintLine(!finished ? "Unloader: the unload trapped"
              : Kernel_ThisLoadedMod("Leaver", 7) ? "Unloader: Leaver stays" : "Unloader: Leaver unloaded");
}

void VT_CALL Unloader_Alloc(void) {
    static const uint16_t name[] = {'A', 'l', 'l', 'o', 'c', 0};
    RunTask(Allocate, name, 6);
    PrintLine(finished ? "Unloader: allocated" : "Unloader: allocation failed");
}

VT_MODULE_BODY(Unloader) {}
