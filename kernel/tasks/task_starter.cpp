// Creating a task and the code its thread runs: the body, and after a trap
// the restore procedure, for as long as the restore procedure cures it.
//
// The restore procedure runs holding its task's node lock, so that the
// node does not change and the task is not closed while it works; a restore
// may still ask about its own task (LockNode, task_table.h).
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/modules/code_owner.h"
#include "kernel/messages/message_box.h"
#include "kernel/tasks/task_api.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

namespace {

void __stdcall TaskTry(int32_t node, int32_t, int32_t) {
    auto* t = reinterpret_cast<TaskNode*>(node);
    t->lastRespond = GetTickCount();
    t->body(t->id, t->param);
    LockNode(t);
    t->state = (t->state & ~Bit(decl::Kernel::taskRestored)) | Bit(decl::Kernel::taskCompleted);
    UnlockNode(t);
}

void __stdcall RestoreTry(int32_t node, int32_t restore, int32_t param) {
    auto* t = reinterpret_cast<TaskNode*>(node);
    bool restored = false;
    reinterpret_cast<TaskRestore>(restore)(t->id, reinterpret_cast<void*>(param), &restored);
    if (!restored) return;
    LockNode(t);
    t->state = (t->state & ~Bit(decl::Kernel::taskTrapped)) | Bit(decl::Kernel::taskRestored);
    UnlockNode(t);
}

// The body again after each trap that the restore procedure cures.
void RunTask(TaskNode* t) {
    bool again;
    do {
        Kernel_Try(TaskTry, reinterpret_cast<int32_t>(t), 0, 0);
        LockNode(t);
        TaskRestore restore = nullptr;
        void* param = nullptr;
        if (t->state & Bit(decl::Kernel::taskTrapped)) {
            t->state &= ~Bit(decl::Kernel::taskRestored);
            restore = t->restore;
            param = t->restoreParam;
        }
        if (restore)
            Kernel_Try(RestoreTry, reinterpret_cast<int32_t>(t), reinterpret_cast<int32_t>(restore),
                       reinterpret_cast<int32_t>(param));
        again = t->state & Bit(decl::Kernel::taskRestored);
        UnlockNode(t);
    } while (again);
}

DWORD WINAPI TaskStarter(void* node) {
    auto* t = static_cast<TaskNode*>(node);
    ThreadRecordBlock block{};
    SetThreadRecord(&block.record);
    uint32_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    t->stackTop = static_cast<int32_t>(sp);
    block.record.base = t->stackTop;
    block.record.id = t->id;
    block.parking = &t->parking;
    block.node = t;
    t->record = &block;
    t->heap = AttachThreadHeap();
    SYSTEMTIME now;
    GetLocalTime(&now);
    const WORD values[startTimeValues] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    for (int i = 0; i < startTimeValues; ++i) t->startTime[i] = static_cast<int16_t>(values[i]);
    RunTask(t);
    t->record = nullptr;
    GiveBackHeapOf(t);
    return 0;
}

Module* ModuleOfBody(TaskBody body) {
    EnterModCS();
    Module* m = ModuleOfCode(reinterpret_cast<uint32_t>(body));
    LeaveModCS();
    return m;
}

}  // namespace

// Every check comes before anything is made, and a bad out parameter traps
// at its first write: a failure leaves neither a node nor a thread behind.
extern "C" void __stdcall Kernel_cCreateTask(TaskBody body, void* param, int32_t stackSize, const char16_t* name,
                                             int32_t nameLength, bool system, int32_t* id) {
    *id = 0;
    if (!body) Trap<trap::badArgument>();
    Module* mod = ModuleOfBody(body);
    if (!mod) Trap<trap::outsideModules>();
    int32_t n = 0;
    while (n < nameLength && name[n] != 0) ++n;
    if (n >= nameChars) Trap<trap::stringTooLong>();
    auto* t = static_cast<TaskNode*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TaskNode)));
    if (!t) Trap<trap::internalFailure>();
    t->body = body;
    t->mod = mod;
    t->param = param;
    for (int32_t i = 0; i < n; ++i) t->name[i] = name[i];
    t->system = system;
    HANDLE thread = CreateThread(nullptr, static_cast<SIZE_T>(stackSize), TaskStarter, t, CREATE_SUSPENDED, &t->uid);
    if (!thread) {
        HeapFree(GetProcessHeap(), 0, t);
        ShowMessageBox(nullptr,
                       "Unable to create new thread because of operation system restriction. Send your claims to "
                       "operation system developers.",
                       "OS Restrictions", MB_OK);
        Trap<trap::internalFailure>();
    }
    t->id = reinterpret_cast<int32_t>(thread);
    InsertTask(t);
    *id = t->id;
    ResumeThread(thread);
}

}  // namespace vt::kernel
