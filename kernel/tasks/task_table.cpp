#include "kernel/tasks/task_table.h"

#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

TaskNode* tasks[taskSlots];

namespace {

TaskNode* Find(int32_t id) {
    TaskNode* t = TaskChain(id);
    while (t && t->id != id) t = t->next;
    return t;
}

bool OwnTask(const TaskNode* t) { return t->uid == GetCurrentThreadId() && Running(ThreadOf(t)); }

// Under tasksCS: the node of id, or trap 20 (tasksCS left) when asserting.
TaskNode* FindEntered(int32_t id, bool assert) {
    TaskNode* t = Find(id);
    if (!t && assert) {
        LeaveCriticalSection(&tasksCS);
        Trap<trap::badArgument>();
    }
    return t;
}

}  // namespace

void InsertTask(TaskNode* t) {
    EnterCriticalSection(&tasksCS);
    TaskNode*& head = TaskChain(t->id);
    t->next = head;
    head = t;
    LeaveCriticalSection(&tasksCS);
}

TaskNode* UnlinkTask(int32_t id) {
    EnterCriticalSection(&tasksCS);
    TaskNode** link = &TaskChain(id);
    while (*link && (*link)->id != id) link = &(*link)->next;
    TaskNode* t = *link;
    if (t) *link = t->next;
    LeaveCriticalSection(&tasksCS);
    return t;
}

void LockNode(TaskNode* t) {
    EnterCriticalSection(&tasksCS);
    DWORD self = GetCurrentThreadId();
    if (t->lockOwner != self) Wait0(t->lock);
    InterlockedIncrement(&t->lock);
    t->lockOwner = self;
    LeaveCriticalSection(&tasksCS);
}

TaskNode* SearchTask(int32_t id, bool assert) {
    EnterCriticalSection(&tasksCS);
    TaskNode* t = FindEntered(id, assert);
    if (t) {
        if (OwnTask(t)) {
            LeaveCriticalSection(&tasksCS);
            Trap<trap::ownTask>();
        }
        LockNode(t);
    }
    LeaveCriticalSection(&tasksCS);
    return t;
}

TaskNode* SearchTaskSelf(int32_t id, bool assert, bool& self) {
    EnterCriticalSection(&tasksCS);
    TaskNode* t = FindEntered(id, assert);
    self = t && OwnTask(t);
    if (t) LockNode(t);
    LeaveCriticalSection(&tasksCS);
    return t;
}

void DeleteTask(int32_t id) {
    EnterCriticalSection(&tasksCS);
    if (TaskChain(id)) {
        TaskNode* t = UnlinkTask(id);
        if (!t) {
            LeaveCriticalSection(&tasksCS);
            Trap<trap::internalFailure>();
        }
        LockNode(t);
        HeapFree(GetProcessHeap(), 0, t);
    }
    LeaveCriticalSection(&tasksCS);
}

// The node is the one of the task id in the thread's record; the main
// thread's is 0, and a thread without a node finds none.
void TaskExcept(int32_t, int32_t, int32_t) {
    abi::TLS* r = CurrentTLS();
    if (!r || r->id == 0) return;
    EnterCriticalSection(&tasksCS);
    TaskNode* t = Find(r->id);
    if (t && t->uid == GetCurrentThreadId()) {
        LockNode(t);
        t->state |= Bit(decl::Kernel::taskTrapped);
        UnlockNode(t);
    }
    LeaveCriticalSection(&tasksCS);
}

}  // namespace vt::kernel
