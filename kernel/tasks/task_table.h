// The task table: 1024 chains of task nodes, keyed by the low ten bits of
// the task id (the handle of the task's thread). The table and every chain
// link are guarded by tasksCS.
#pragma once
#include <windows.h>

#include <cstdint>

#include "abi/module.h"

namespace vt::kernel {

// A task node, outside the collected heap. Only the fields that the locks
// and the module list read are here; task creation and control add theirs
// between them, in the node's field order.
struct TaskNode {
    TaskNode* next;  // in the same chain
    int32_t id;      // the task id: its thread's handle
    DWORD uid;       // the platform thread identifier
    abi::Module* mod;  // the native module
};

constexpr int taskSlots = 1024;
extern TaskNode* tasks[taskSlots];

inline TaskNode*& TaskChain(int32_t id) { return tasks[id & (taskSlots - 1)]; }

// Puts t at the head of the chain of t->id.
void InsertTask(TaskNode* t);
// Takes the node with the given id out of its chain; null if there is none.
TaskNode* UnlinkTask(int32_t id);

}  // namespace vt::kernel
