#include "kernel/tasks/freezer.h"

#include "kernel/kernel.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/suspend.h"
#include "kernel/tasks/task_table.h"

namespace vt::kernel {

CONTEXT mainFrozen;

namespace {

// The frozen registers' flags of a thread not yet held nor suspended: one
// the freeze waits for, and one it does not.
constexpr DWORD awaited = ~0u, unheld = ~1u;

// How long a freeze waits for allocating threads to park before it
// suspends them. Suspending a thread and reading its registers costs
// several round trips to the platform's server and the thread's own answer
// to its signal, some hundred microseconds; a thread that allocates reaches
// the closed gate, where it waits parked, far sooner unless it is not
// running. A thread that has not allocated since the last sweep (one
// waiting in the platform's code, say) is not waited for.
constexpr int64_t graceMicroseconds = 50;

// Every kernel thread but the caller: its handle, parking, frozen registers
// and heap record (none for the main thread, which is not waited for).
template <class Visit>
void EachOther(Visit visit) {
    DWORD self = GetCurrentThreadId();
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next)
            if (t->uid != self) visit(reinterpret_cast<HANDLE>(t->id), t->parking, t->frozen, t->heap);
    if (self != mainThreadId) visit(mainThread, mainParking, mainFrozen, nullptr);
}

int64_t Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Holds the threads that park within the grace, until none awaited is
// left; the number it held.
int HoldArrivals(int awaitedThreads) {
    int held = 0;
    if (awaitedThreads == 0) return held;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    int64_t end = Ticks() + frequency.QuadPart * graceMicroseconds / 1000000;
    while (awaitedThreads > 0 && Ticks() < end) {
        YieldProcessor();
        EachOther([&](HANDLE, Parking& parking, CONTEXT& frozen, ThreadHeap*) {
            if ((frozen.ContextFlags != awaited && frozen.ContextFlags != unheld) || !HoldParked(&parking)) return;
            awaitedThreads -= frozen.ContextFlags == awaited;
            frozen.ContextFlags = 0;
            ++held;
        });
    }
    return held;
}

}  // namespace

// Freezing holds the suspension word, so that no thread that task control
// has it suspend (cSuspendTask, cDumpTask ...) is being suspended meanwhile
// by the very thread it suspends. A thread parked in a wait is held there
// rather than suspended (parking.h); the nodes, and so their parkings, stay
// while the holder of tasksCS freezes; one that allocates is given the
// grace to park before it is suspended. Every thread is asked to stop before
// any is waited for, so that their stops overlap: the registers are read,
// which waits for a thread's stop, in a second pass.
void FreezeAll(bool suspend) {
    if (!suspend) {
        EachOther([](HANDLE thread, Parking& parking, CONTEXT&, ThreadHeap*) {
            if (!ReleaseHeld(&parking)) ResumeThread(thread);
        });
        return;
    }
    TakeSuspension();
    int awaitedThreads = 0, unheldThreads = 0;
    EachOther([&](HANDLE, Parking& parking, CONTEXT& frozen, ThreadHeap* heap) {
        frozen.ContextFlags = 0;
        if (HoldParked(&parking)) return;
        bool allocating = heap && heap->allocated != 0;
        frozen.ContextFlags = allocating ? awaited : unheld;
        awaitedThreads += allocating;
        ++unheldThreads;
    });
    if (unheldThreads > HoldArrivals(awaitedThreads)) {
        EachOther([](HANDLE thread, Parking&, CONTEXT& frozen, ThreadHeap*) {
            if (frozen.ContextFlags == awaited || frozen.ContextFlags == unheld)
                frozen.ContextFlags = SuspendThread(thread) != static_cast<DWORD>(-1) ? frozenRegisters : 0;
        });
        EachOther([](HANDLE thread, Parking&, CONTEXT& frozen, ThreadHeap*) {
            if (frozen.ContextFlags && !GetThreadContext(thread, &frozen)) frozen.ContextFlags = 0;
        });
    }
    ReleaseSuspension();
}

}  // namespace vt::kernel
