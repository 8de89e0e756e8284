/*
 * Keeps one thread looping in Main and hands it work through two auto-reset events: Start fills
 * work_ and context_ and sets go_, Main runs the work and sets done_, and Wait consumes that
 * signal. The pair holds one item, so each Start needs its Wait before the next.
 */
#include "kernel_thread.h"

#include "kernel/tasks/task_table.h"
#include "kernel/locks/spans.h"
#include "kernel/locks/tls.h"

namespace vt::kernel {

KernelThread::KernelThread(abi::Module* mod)
    : node_(static_cast<TaskNode*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TaskNode)))),
      go_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      done_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    // Suspended because Main reads node_->id, which is the handle this call returns.
    thread_ = CreateThread(nullptr, 0, Main, this, CREATE_SUSPENDED, &uid_);
    node_->id = reinterpret_cast<int32_t>(thread_);
    node_->uid = uid_;
    node_->mod = mod;
    InsertTask(node_);
    ResumeThread(thread_);
    // Empty work as a handshake: once it returns, Main has filled record_, the node's heap and its
    // start time.
    Run([](void*) {}, nullptr);
}

KernelThread::~KernelThread() {
    Finish();
    // The id is the thread's handle value, which the system may reuse once closed, so unlinking
    // comes first.
    UnlinkTask(node_->id);
    HeapFree(GetProcessHeap(), 0, node_);
    CloseHandle(thread_);
    CloseHandle(go_);
    CloseHandle(done_);
}

void KernelThread::Start(Work work, void* context) {
    work_ = work;
    context_ = context;
    SetEvent(go_);
}

void KernelThread::Wait() { ParkedWait(done_, INFINITE); }

void KernelThread::Run(Work work, void* context) {
    Start(work, context);
    Wait();
}

void KernelThread::Finish() {
    if (finished_) return;
    finished_ = true;
    // Null work tells Main to leave its loop, so Start must not be given null.
    work_ = nullptr;
    SetEvent(go_);
    WaitForSingleObject(thread_, INFINITE);
}

DWORD WINAPI KernelThread::Main(void* p) {
    auto* self = static_cast<KernelThread*>(p);
    ThreadRecordBlock block{};
    uint32_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    block.record.base = static_cast<int32_t>(sp);
    block.record.id = self->node_->id;
    block.parking = &self->node_->parking;
    block.node = self->node_;
    self->node_->stackTop = static_cast<int32_t>(sp);
    // Points into Main's frame, so it is valid only until Main returns.
    self->node_->record = &block;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const WORD fields[6] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    for (int i = 0; i < 6; ++i) self->node_->startTime[i] = static_cast<int16_t>(fields[i]);
    SetThreadRecord(&block.record);
    self->record_ = &block.record;
    self->node_->heap = AttachThreadHeap();
    for (;;) {
        WaitForSingleObject(self->go_, INFINITE);
        if (!self->work_) {
            GiveBackHeapOf(self->node_);
            return 0;
        }
        self->work_(self->context_);
        SetEvent(self->done_);
    }
}

}  // namespace vt::kernel
