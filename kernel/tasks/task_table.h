// The task table: 1024 chains of task nodes, keyed by the low ten bits of
// the task id (the handle of the task's thread). The table and every chain
// link are guarded by tasksCS; a node's fields by its node lock.
#pragma once
#include <windows.h>

#include <cstdint>

#include "abi/module.h"
#include "abi/tls.h"
#include "kernel/heap/thread_heap.h"
#include "kernel/locks/parking.h"

namespace vt::kernel {

struct ThreadRecordBlock;
using TaskBody = void(__stdcall*)(int32_t id, void* param);
using TaskRestore = void(__stdcall*)(int32_t id, void* param, bool* restored);

constexpr int nameChars = 256;
constexpr int startTimeValues = 6;  // year, month, day, hour, minute, second

// A task node, allocated zero-filled from the process heap. The first four
// fields are read by the locks, the module list and the collector at these
// offsets; the others follow them.
struct TaskNode {
    TaskNode* next;  // in the same chain
    int32_t id;      // the task id: its thread's handle
    DWORD uid;       // the platform thread identifier
    abi::Module* mod;  // the native module: where the task may be stopped safely
    TaskBody body;
    void* param;
    int16_t startTime[startTimeValues];  // local time at which the thread began; day 0 until then
    char16_t name[nameChars];
    bool system;
    volatile LONG lock;        // nested takes of the node lock
    volatile DWORD lockOwner;  // the thread that took it last
    int32_t owner;             // the owner object's block address, 0 for none
    bool sweeped;
    uint32_t state;  // bits taskSuspended, taskCompleted, taskTrapped, taskRestored
    int32_t prior;
    int32_t stackTop;
    volatile LONG sleeping;  // cSleep calls in progress
    bool trapRequest;
    bool complete;
    DWORD lastRespond, maxRespond;
    TaskRestore restore;
    void* restoreParam;
    // The thread's allocator record while the thread runs; taken by
    // whichever comes first, the thread at its end or DeleteTask.
    ThreadHeap* volatile heap;
    // The block of the thread's record, in its starter's frame above
    // stackTop, while the thread runs kernel or module code (set and cleared
    // by the thread itself, set before startTime): the span counts of task
    // control and a root of the collector (the trap cleaners and checker).
    // Null while the thread starts or ends in the platform's code.
    ThreadRecordBlock* volatile record;
    // The collector's own: whether the running collection took this task's
    // roots already. Written only with every other thread frozen.
    bool rooted;
    // Where the thread parks while it waits in the kernel (kernel/locks/parking.h).
    Parking parking;
    // The registers the last freeze read (FreezeAll, kernel/tasks/freezer.h).
    CONTEXT frozen;
};

// Gives the thread's allocator record back, from the thread itself at its
// end, or for a thread stopped for good.
void GiveBackHeapOf(TaskNode* t);

static_assert(offsetof(TaskNode, next) == 0 && offsetof(TaskNode, id) == 4);
static_assert(offsetof(TaskNode, uid) == 8 && offsetof(TaskNode, mod) == 12);

constexpr int taskSlots = 1024;
extern TaskNode* tasks[taskSlots];

inline TaskNode*& TaskChain(int32_t id) { return tasks[id & (taskSlots - 1)]; }
inline HANDLE ThreadOf(const TaskNode* t) { return reinterpret_cast<HANDLE>(t->id); }
inline bool Running(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }
constexpr uint32_t Bit(int32_t n) { return 1u << n; }

// Puts t at the head of the chain of t->id.
void InsertTask(TaskNode* t);
// Takes the node with the given id out of its chain; null if there is none.
TaskNode* UnlinkTask(int32_t id);

// The node lock. Another task's is taken under tasksCS, but no thread waits
// for a busy node lock while it holds tasksCS: a waiter leaves tasksCS and
// tries again. A holder of a node lock may therefore enter tasksCS (the
// restore procedure runs holding its task's lock and may ask about that
// task). LockNode is for the caller's own task's node, which cannot be freed
// while its thread runs, and so takes no tasksCS.
// The lock of another task's node is a span of the holder (spans.h): a
// thread is not ended while others may wait for a node it holds.
void LockNode(TaskNode* t);
void UnlockNode(TaskNode* t);
// Takes t's lock if it is free or already the caller's; under tasksCS but
// for the caller's own task's node.
bool TryLockNode(TaskNode* t);

// The node of id, locked. SearchTask refuses the caller's own running task
// (trap 21); both trap 20 for an id not in the table if assert is set, and
// give null otherwise.
TaskNode* SearchTask(int32_t id, bool assert);
TaskNode* SearchTaskSelf(int32_t id, bool assert, bool& self);

// Unlinks and frees the node of id. The caller holds its node lock, so no
// other thread is using the node; the lock goes with the node.
void DeleteTask(int32_t id);

// Marks the calling thread's task trapped; the trap handler calls it.
void TaskExcept(int32_t err, int32_t pc, int32_t sp);

// Ends every task: Quit calls it in the main thread.
void KillAll();

}  // namespace vt::kernel
