#include "kernel/locks/lock_order.h"

#include "kernel/locks/locks.h"
#include "kernel/locks/spans.h"

namespace vt::kernel {

namespace {

struct Section {
    CRITICAL_SECTION* cs;
    Rank rank;
    const char* name;
};

// In rank order, which is the exclusive lock's sequence.
const Section sections[] = {
    {&moduleCS, Rank::module, "moduleCS"}, {&trapCS, Rank::trap, "trapCS"},
    {&tasksCS, Rank::tasks, "tasksCS"},    {&listsCS, Rank::lists, "listsCS"},
    {&trapInfoCS, Rank::trapInfo, "trapInfoCS"}, {&heapCS, Rank::heap, "heapCS"},
};

#ifdef VT_LOCK_ORDER_CHECKS
const char* NameOf(Rank r) {
    for (const Section& s : sections)
        if (s.rank == r) return s.name;
    switch (r) {
        case Rank::gate: return "the allocation gate";
        case Rank::weaks: return "weaksCS";
        case Rank::suspension: return "the suspension word";
        default: return "a task node's lock";
    }
}

[[noreturn]] void Broken(Rank taken, Rank held) {
    EndBroken({"lock order broken: ", NameOf(taken), " taken while holding ", NameOf(held)});
}
#endif

}  // namespace

#if defined(VT_LOCK_ORDER_CHECKS) || defined(VT_HEAP_CHECKS)
// No report through the trap handler: it takes locks itself.
void EndBroken(std::initializer_list<const char*> texts) {
    DWORD written;
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    for (const char* text : texts) WriteFile(out, text, lstrlenA(text), &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
    __builtin_unreachable();
}
#endif

#ifdef VT_LOCK_ORDER_CHECKS
DWORD weaksHolder;

// The holder of the exclusive lock holds every lock but the nodes' and has
// the gate to itself; of what it takes again, only weaksCS would wait. The
// suspension word comes after weaksCS: the freezer takes it last.
void CheckOrder(Rank r) {
    bool weaksHeld = weaksHolder == GetCurrentThreadId();
    if (HoldsExclusiveLock()) {
        if (r == Rank::weaks || r == Rank::node) Broken(r, Rank::weaks);
        return;
    }
    if (weaksHeld && r <= Rank::weaks) Broken(r, Rank::weaks);
    for (const Section& s : sections)
        if (s.rank >= r && Holds(*s.cs)) Broken(r, s.rank);
}
#else
void CheckOrder(Rank) {}
#endif

void Enter(CRITICAL_SECTION& cs) {
#ifdef VT_LOCK_ORDER_CHECKS
    if (!Holds(cs))
        for (const Section& s : sections)
            if (s.cs == &cs) CheckOrder(s.rank);
#endif
    EnterSpan();
    EnterCriticalSection(&cs);
}

void Leave(CRITICAL_SECTION& cs) {
    LeaveCriticalSection(&cs);
    LeaveSpan();
}

void EnterKernelSections() {
    for (const Section& s : sections) Enter(*s.cs);
}

void LeaveKernelSections() {
    for (int i = sizeof(sections) / sizeof(sections[0]) - 1; i >= 0; --i) Leave(*sections[i].cs);
}

bool HoldsKernelSections() {
    for (const Section& s : sections)
        if (!Holds(*s.cs)) return false;
    return true;
}

bool MayLockExclusive() {
    bool gap = false;
    for (const Section& s : sections) {
        bool held = Holds(*s.cs);
        if (held && gap) return false;
        gap = gap || !held;
    }
    return true;
}

}  // namespace vt::kernel
