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
// been closed meanwhile. A task's own node is reached through its record,
// without tasksCS: a poller whose node lock task control holds then waits
// outside every span, where task control can hold it, instead of spinning
// through tasksCS.
TaskNode* Search(int32_t id, bool assert, bool refuseOwn, bool& self) {
    ThreadRecordBlock* b = CurrentBlock();
    if (TaskNode* own = b ? b->node : nullptr; own && own->id == id) {
        self = true;
        if (refuseOwn) Trap<trap::ownTask>();
        LockNode(own);
        return own;
    }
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

// The first take is a locked exchange, since a task takes its own node's
// lock without tasksCS (LockNode). lockOwner names a holder only while
// the lock is taken: the last release clears it before it lets go.
bool TryLockNode(TaskNode* t) {
    DWORD self = GetCurrentThreadId();
    if (t->lockOwner == self && t->lock != 0) {
        InterlockedIncrement(&t->lock);
    } else {
        if (InterlockedCompareExchange(&t->lock, 1, 0) != 0) return false;
        t->lockOwner = self;
    }
    if (t->uid != self) EnterSpan();
    return true;
}

void UnlockNode(TaskNode* t) {
    bool own = t->uid == GetCurrentThreadId();
    if (t->lock == 1) t->lockOwner = 0;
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

// The node of a running thread stays until the thread has stopped, so its
// own thread needs no tasksCS to reach it.
void LockNode(TaskNode* t) {
    while (!TryLockNode(t)) ParkedSleep(0);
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
