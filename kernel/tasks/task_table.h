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
    uint32_t param;  // the body's parameter, an object
    int32_t id;      // the task id: its thread's handle
    DWORD uid;       // the platform thread identifier
    // Local time at which the thread began: year, month, day, hour, minute,
    // second; a zero day means it has not started yet.
    int16_t startTime[6];
    abi::Module* mod;  // the native module
    uint32_t owner;    // block of the owner object (object - 4), or 0
    bool sweeped;      // the collector found the owner unreachable
    uint32_t stackTop;  // the stack pointer when the thread began: its stack base
    bool complete;      // completion was requested
    uint32_t restoreParam;  // the restore procedure's parameter, an object
};

constexpr int startDay = 2;  // of startTime

constexpr int taskSlots = 1024;
extern TaskNode* tasks[taskSlots];

inline TaskNode*& TaskChain(int32_t id) { return tasks[id & (taskSlots - 1)]; }

// Puts t at the head of the chain of t->id.
void InsertTask(TaskNode* t);
// Takes the node with the given id out of its chain; null if there is none.
TaskNode* UnlinkTask(int32_t id);

}  // namespace vt::kernel
