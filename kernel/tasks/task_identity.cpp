// A task's identity, owner, native module and restore procedure. What goes
// back to the caller is copied out of the node first and written after the
// node lock is released, so that a short or bad out parameter traps without
// the lock held.
#include "kernel/locks/tls.h"
#include "kernel/open_array.h"
#include "kernel/tasks/task_api.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" void __stdcall Kernel_cSetNativeMod(int32_t id, Module* mod) {
    TaskNode* t = SearchTask(id, true);
    t->mod = mod;
    UnlockNode(t);
}

extern "C" void __stdcall Kernel_cSetTaskOwner(int32_t id, void* owner) {
    TaskNode* t = SearchTask(id, true);
    t->owner = owner ? reinterpret_cast<int32_t>(owner) - 4 : 0;
    UnlockNode(t);
}

extern "C" void* __stdcall Kernel_cTaskOwner(int32_t id) {
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    int32_t owner = t->owner;
    UnlockNode(t);
    return owner ? reinterpret_cast<void*>(owner + 4) : nullptr;
}

extern "C" void __stdcall Kernel_cTaskIdentity(int32_t id, char16_t* name, int32_t nameLength, bool* system) {
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    char16_t copy[nameChars];
    for (int i = 0; i < nameChars; ++i) copy[i] = t->name[i];
    bool sys = t->system;
    UnlockNode(t);
    CopyString(OpenArray<char16_t>{name, nameLength}, OpenArray<const char16_t>{copy, nameChars});
    *system = sys;
}

extern "C" void __stdcall Kernel_cTaskInfo(int32_t id, int32_t* uid, int16_t* startTime, int32_t startTimeLength,
                                           Module** mod) {
    if (startTimeLength < startTimeValues) Trap<trap::shortArray>();
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    int32_t u = static_cast<int32_t>(t->uid);
    int16_t time[startTimeValues];
    for (int i = 0; i < startTimeValues; ++i) time[i] = t->startTime[i];
    Module* m = t->mod;
    UnlockNode(t);
    *uid = u;
    for (int i = 0; i < startTimeValues; ++i) startTime[i] = time[i];
    *mod = m;
}

extern "C" void __stdcall Kernel_cSetTaskRestore(int32_t id, TaskRestore restore, void* param) {
    TaskNode* t = SearchTask(id, true);
    t->restore = restore;
    t->restoreParam = param;
    UnlockNode(t);
}

extern "C" int32_t __stdcall Kernel_cThisTask() { return ThreadRecord().id; }

}  // namespace vt::kernel
