// The task table: 1024 chains of task nodes, keyed by the low ten bits of
// the task id (the handle of the task's thread). The table and every chain
// link are guarded by tasksCS.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "abi/module.h"

namespace vt::kernel {

// A task node, outside the collected heap. The first four fields are read
// by the locks and the module list at these offsets; the others follow, in
// the node's field order: here those the collector reads.
struct TaskNode {
    TaskNode* next;  // in the same chain
    int32_t id;      // the task id: its thread's handle
    DWORD uid;       // the platform thread identifier
    abi::Module* mod;  // the native module
    void* param;       // the body's parameter, an object
    // Local time at which the thread began: year, month, day, hour, minute,
    // second; a zero day means it has not started yet.
    int16_t startTime[6];
    int32_t owner;     // block of the owner object (object - 4), or 0
    bool sweeped;      // the collector found the owner unreachable
    int32_t stackTop;  // the stack pointer when the thread began: its stack base
    bool complete;     // completion was requested
    void* restoreParam;  // the restore procedure's parameter, an object
};

static_assert(offsetof(TaskNode, next) == 0 && offsetof(TaskNode, id) == 4);
static_assert(offsetof(TaskNode, uid) == 8 && offsetof(TaskNode, mod) == 12);

constexpr int startDay = 2;  // of startTime

constexpr int taskSlots = 1024;
extern TaskNode* tasks[taskSlots];

inline TaskNode*& TaskChain(int32_t id) { return tasks[id & (taskSlots - 1)]; }

// Puts t at the head of the chain of t->id.
void InsertTask(TaskNode* t);
// Takes the node with the given id out of its chain; null if there is none.
TaskNode* UnlinkTask(int32_t id);

}  // namespace vt::kernel
