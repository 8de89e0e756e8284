#include "kernel/tasks/task_table.h"

#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/spans.h"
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


// The node of id, locked; found again after every wait, since it may have
// been closed meanwhile.
TaskNode* Search(int32_t id, bool assert, bool refuseOwn, bool& self) {
    for (;;) {
        Enter(tasksCS);
        TaskNode* t = Find(id);
        self = t && OwnTask(t);
        if (!t || (self && refuseOwn)) {
            Leave(tasksCS);
            if (t) Trap<trap::ownTask>();
            if (assert) Trap<trap::badArgument>();
            return nullptr;
        }
        bool locked = TryLockNode(t);
        Leave(tasksCS);
        if (locked) return t;
        ParkedSleep(0);
    }
}

}  // namespace

bool TryLockNode(TaskNode* t) {
    DWORD self = GetCurrentThreadId();
    if (t->lockOwner != self && InterlockedCompareExchange(&t->lock, 0, 0) != 0) return false;
    if (t->uid != self) EnterSpan();
    InterlockedIncrement(&t->lock);
    t->lockOwner = self;
    return true;
}

void UnlockNode(TaskNode* t) {
    bool own = t->uid == GetCurrentThreadId();
    InterlockedDecrement(&t->lock);
    if (!own) LeaveSpan();
}

void InsertTask(TaskNode* t) {
    Enter(tasksCS);
    TaskNode*& head = TaskChain(t->id);
    t->next = head;
    head = t;
    Leave(tasksCS);
}

TaskNode* UnlinkTask(int32_t id) {
    Enter(tasksCS);
    TaskNode** link = &TaskChain(id);
    while (*link && (*link)->id != id) link = &(*link)->next;
    TaskNode* t = *link;
    if (t) *link = t->next;
    Leave(tasksCS);
    return t;
}

void LockNode(TaskNode* t) {
    for (;;) {
        Enter(tasksCS);
        bool locked = TryLockNode(t);
        Leave(tasksCS);
        if (locked) return;
        ParkedSleep(0);
    }
}

TaskNode* SearchTask(int32_t id, bool assert) {
    bool self;
    return Search(id, assert, true, self);
}

TaskNode* SearchTaskSelf(int32_t id, bool assert, bool& self) { return Search(id, assert, false, self); }

void GiveBackHeapOf(TaskNode* t) {
    auto* h = reinterpret_cast<ThreadHeap*>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&t->heap), 0));
    if (!h) return;
    if (h == OwnHeap()) DetachThreadHeap();
    else ReleaseThreadHeap(h);
}

void DeleteTask(int32_t id) {
    Enter(tasksCS);
    if (TaskChain(id)) {
        TaskNode* t = UnlinkTask(id);
        if (!t) {
            Leave(tasksCS);
            Trap<trap::internalFailure>();
        }
        GiveBackHeapOf(t);
        if (t->uid != GetCurrentThreadId()) LeaveSpan();
        HeapFree(GetProcessHeap(), 0, t);
    }
    Leave(tasksCS);
}

// The node is the one of the task id in the thread's record; the main
// thread's is 0, and a thread without a node finds none. Only the task
// itself frees its node while it runs, so the node stays while it waits.
void TaskExcept(int32_t, int32_t, int32_t) {
    abi::TLS* r = CurrentTLS();
    if (!r || r->id == 0) return;
    Enter(tasksCS);
    TaskNode* t = Find(r->id);
    if (t && t->uid != GetCurrentThreadId()) t = nullptr;
    Leave(tasksCS);
    if (!t) return;
    LockNode(t);
    t->state |= Bit(decl::Kernel::taskTrapped);
    UnlockNode(t);
}

}  // namespace vt::kernel
