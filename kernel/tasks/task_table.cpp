#include "kernel/tasks/task_table.h"

#include "kernel/locks/locks.h"

namespace vt::kernel {

TaskNode* tasks[taskSlots];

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

}  // namespace vt::kernel
