// A kernel thread for tests and benchmarks, made as the kernel makes a
// task's: its node is in the task table before it runs, and its first act
// is to make a zero-filled record in its own frame its thread record and
// to note its stack base and start time in the node, where the collector
// finds them. It parks in the kernel's waits and in Wait, as a task does
// (kernel/locks/parking.h); its wait for work is the platform's own.
#pragma once
#include <windows.h>

#include "abi/module.h"
#include "abi/tls.h"

namespace vt::kernel {

struct TaskNode;

class KernelThread {
public:
    using Work = void (*)(void* context);

    // mod: the native module of the thread's node.
    explicit KernelThread(abi::Module* mod = nullptr);
    ~KernelThread();
    KernelThread(const KernelThread&) = delete;
    KernelThread& operator=(const KernelThread&) = delete;

    // Runs work in the thread; Run waits until it returns, Start does not.
    void Run(Work work, void* context);
    void Start(Work work, void* context);
    void Wait();
    // Whether the work returned within the time-out.
    bool WaitFor(DWORD milliseconds) { return WaitForSingleObject(done_, milliseconds) == WAIT_OBJECT_0; }
    // Ends the thread; its node stays in the table until destruction.
    void Finish();

    HANDLE handle() const { return thread_; }
    DWORD uid() const { return uid_; }
    abi::TLS* record() const { return record_; }
    TaskNode* node() const { return node_; }

private:
    static DWORD WINAPI Main(void* self);

    TaskNode* node_;
    HANDLE thread_;
    DWORD uid_ = 0;
    HANDLE go_, done_;
    Work work_ = nullptr;
    void* context_ = nullptr;
    abi::TLS* volatile record_ = nullptr;
    bool finished_ = false;
};

// A suspend count as SuspendThread reports it, left as it was.
inline DWORD SuspendCount(HANDLE thread) {
    DWORD count = SuspendThread(thread);
    ResumeThread(thread);
    return count;
}

}  // namespace vt::kernel
